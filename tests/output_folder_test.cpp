// The output folder as someone else may change it while an analysis writes, and what one
// analysis may write at most.

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <functional>
#include <map>

#ifdef __linux__
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "test_support.h"
#include "texts.h"

namespace kartolov::test {
namespace {

namespace fs = std::filesystem;

const Bytes kThreeBitmaps = BmpOf(42, 'a') + BmpOf(43, 'b') + BmpOf(44, 'c');

// An analysis of kThreeBitmaps with a hook that runs before each picture is written.
struct HookedRun {
  Folders f;
  AnalysisState state;
  RecordingDisplay display;
  AnalysisOutcome outcome{};

  void Run(std::function<void(const std::string& name)> beforeWrite) {
    WriteFile(f.in / "doc.bin", kThreeBitmaps);
    state.Numbering.WritePicture = [beforeWrite](OutputFolder& folder, const std::string& name,
                                                 ByteView bytes) {
      beforeWrite(name);
      return WritePictureFile(folder, name, bytes);
    };
    outcome = AnalyzeFile(state, display, f.in / "doc.bin", f.root);
  }
};

#ifndef _WIN32

// Everything below a folder, each file with its bytes: what must not change.
std::map<std::string, Bytes> Contents(const fs::path& folder) {
  std::map<std::string, Bytes> contents;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    contents[entry.path().lexically_relative(folder).string()] =
        entry.is_symlink() ? "-> " + fs::read_symlink(entry.path()).string()
                           : ReadFile(entry.path());
  return contents;
}

// Another user swaps the new folder for a link to a folder of theirs after it is made: the
// pictures still go into the folder that was made, wherever it now stands.
TEST(OutputFolderSwapped, ForALinkPicturesStillGoIntoTheFolderMade) {
  HookedRun run;
  const fs::path victim = run.f.scratch / "victim";
  fs::create_directory(victim);
  WriteFile(victim / "Pic002.bmp", "PRECIOUS");
  const auto before = Contents(victim);
  const fs::path moved = run.f.scratch / "moved";
  run.Run([&](const std::string& name) {
    if (name != "Pic002.bmp") return;
    fs::rename(run.state.OutDir, moved);
    fs::create_directory_symlink(victim, run.state.OutDir);
  });
  EXPECT_EQ(run.outcome, AnalysisOutcome::kFinished);
  EXPECT_EQ(Contents(victim), before);
  EXPECT_EQ(ReadFile(moved / "Pic001.bmp"), BmpOf(42, 'a'));
  EXPECT_EQ(ReadFile(moved / "Pic002.bmp"), BmpOf(43, 'b'));
  EXPECT_EQ(ReadFile(moved / "Pic003.bmp"), BmpOf(44, 'c'));
}

// A link planted under a picture's name fails that picture, however pictures come to their
// names; one planted under the temporary name fails it too where that name is used. The link and
// what it points to stay as they were.
TEST(OutputFolderSwapped, ALinkUnderAPicturesNameFailsThatPictureAlone) {
  using Naming = OutputFolder::Naming;
  const std::pair<std::string, Naming> cases[] = {
      {"Pic002.bmp", Naming::kUnnamedWhereItCan},
      {"Pic002.bmp", Naming::kTemporaryName},
      {".Pic002.bmp.part", Naming::kUnnamedWhereItCan},
      {".Pic002.bmp.part", Naming::kTemporaryName},
  };
  for (const auto& c : cases) {
    const std::string& planted = c.first;
    const Naming naming = c.second;
    SCOPED_TRACE(planted + (naming == Naming::kTemporaryName ? ", temporary names" : ""));
    HookedRun run;
    run.state.Folder.SetNaming(naming);
    const fs::path target = run.f.scratch / "important.txt";
    WriteFile(target, "PRECIOUS");
    run.Run([&](const std::string& name) {
      if (name == "Pic002.bmp") fs::create_symlink(target, run.state.OutDir / planted);
    });
    // Unnamed files, where the file system has them, never take the temporary name.
    const bool fails =
        planted == "Pic002.bmp" || run.state.Folder.CurrentNaming() == Naming::kTemporaryName;
    EXPECT_EQ(run.outcome, fails ? AnalysisOutcome::kSomeNotWritten : AnalysisOutcome::kFinished);
    EXPECT_EQ(ReadFile(target), "PRECIOUS");
    EXPECT_TRUE(fs::is_symlink(run.state.OutDir / planted));
    EXPECT_EQ(run.display.failed, fails ? std::vector<fs::path>{run.state.OutDir / "Pic002.bmp"}
                                        : std::vector<fs::path>{});
    if (!fails) {
      EXPECT_EQ(ReadFile(run.state.OutDir / "Pic002.bmp"), BmpOf(43, 'b'));
    }
    EXPECT_EQ(ReadFile(run.state.OutDir / "Pic003.bmp"), BmpOf(44, 'c'));
    std::vector<std::string> expected{planted, "Pic001.bmp", "Pic003.bmp"};
    if (!fails) expected.push_back("Pic002.bmp");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(NamesIn(run.state.OutDir), expected);
  }
}

#ifdef __linux__

// Writes the id map of a user namespace just entered: this process's id as 0 inside.
bool MapIdTo(const char* file, unsigned id) {
  const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
  const std::string line = "0 " + std::to_string(id) + " 1";
  const bool mapped =
      fd >= 0 && ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  if (fd >= 0) ::close(fd);
  return mapped;
}

// Gives this process a mount namespace of its own (a user namespace too, where it may not make
// one alone) and covers /proc there with an empty tmpfs.
bool HideProc() {
  const unsigned uid = ::geteuid(), gid = ::getegid();
  if (::unshare(CLONE_NEWNS) != 0) {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    const int fd = ::open("/proc/self/setgroups", O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
      if (::write(fd, "deny", 4) != 4) return false;
      ::close(fd);
    }
    if (!MapIdTo("/proc/self/uid_map", uid) || !MapIdTo("/proc/self/gid_map", gid)) return false;
  }
  return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         ::mount("none", "/proc", "tmpfs", 0, nullptr) == 0;
}

// Where /proc cannot name an unnamed file, the folder turns to temporary names at its first
// picture, writes that one and every later one whole, and leaves nothing else. Run in a child
// process, which alone loses /proc.
TEST(OutputFolderNaming, WithoutProcPicturesTakeTemporaryNames) {
  Folders f;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (!HideProc()) ::_exit(2);
    OutputFolder folder;
    std::error_code error;
    const Bytes first = BmpOf(42, 'a'), second = BmpOf(43, 'b');
    const bool written =
        folder.Make(f.root, "pictures", error) && !folder.WriteNew("Pic001.bmp", View(first)) &&
        folder.CurrentNaming() == OutputFolder::Naming::kTemporaryName &&
        !folder.WriteNew("Pic002.bmp", View(second)) &&
        ReadFile(f.root / "pictures" / "Pic001.bmp") == first &&
        ReadFile(f.root / "pictures" / "Pic002.bmp") == second &&
        NamesIn(f.root / "pictures") == std::vector<std::string>{"Pic001.bmp", "Pic002.bmp"};
    ::_exit(written ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_NE(WEXITSTATUS(status), 2) << "no mount namespace to hide /proc in";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

#endif

#endif

// A file standing under a picture's name is never replaced, however pictures come to their
// names; nothing else is left in the folder.
TEST(OutputFolderSwapped, AFileUnderAPicturesNameIsNotReplaced) {
  for (const auto naming :
       {OutputFolder::Naming::kUnnamedWhereItCan, OutputFolder::Naming::kTemporaryName}) {
    SCOPED_TRACE(static_cast<int>(naming));
    HookedRun run;
    run.state.Folder.SetNaming(naming);
    run.Run([&](const std::string& name) {
      if (name == "Pic003.bmp") WriteFile(run.state.OutDir / "Pic003.bmp", "someone else's");
    });
    EXPECT_EQ(run.outcome, AnalysisOutcome::kSomeNotWritten);
    EXPECT_EQ(ReadFile(run.state.OutDir / "Pic001.bmp"), BmpOf(42, 'a'));
    EXPECT_EQ(ReadFile(run.state.OutDir / "Pic002.bmp"), BmpOf(43, 'b'));
    EXPECT_EQ(ReadFile(run.state.OutDir / "Pic003.bmp"), "someone else's");
    EXPECT_EQ(run.display.failed, std::vector<fs::path>{run.state.OutDir / "Pic003.bmp"});
    EXPECT_EQ(NamesIn(run.state.OutDir),
              (std::vector<std::string>{"Pic001.bmp", "Pic002.bmp", "Pic003.bmp"}));
  }
}

// A picture that would pass the budget is left out before it is begun, with one sentence for
// all such pictures; smaller ones after it still fit.
TEST(OutputBudget, PicturesPastItAreLeftOutAndCountedOnce) {
  Folders f;
  WriteFile(f.in / "doc.bin", BmpOf(60, 'a') + BmpOf(50, 'b') + BmpOf(30, 'c') + BmpOf(20, 'd'));
  AnalysisOptions options;
  options.MaxOutputBytes = 100;
  AnalysisState state(options);
  RecordingDisplay display;
  EXPECT_EQ(AnalyzeFile(state, display, f.in / "doc.bin", f.root),
            AnalysisOutcome::kSomeNotWritten);
  EXPECT_EQ(display.pictures,
            (std::vector<std::string>{"Pic001.bmp", "Pic002.bmp", "Pic003.bmp", "Pic004.bmp"}));
  EXPECT_EQ(NamesIn(state.OutDir), (std::vector<std::string>{"Pic001.bmp", "Pic003.bmp"}));
  EXPECT_TRUE(display.failed.empty());  // no line per picture left out
  EXPECT_EQ(LastStatus(display),
            "Не записано рисунков, чтобы не превысить предел вывода в 100 байт: 2 из 4. Папка: " +
                PathText(state.OutDir));
}

TEST(OutputBudget, IsSixteenTimesTheInputAndMoreUnlessGivenOrLifted) {
  Folders f;
  WriteFile(f.in / "doc.bin", BmpOf(42));
  struct Case {
    std::optional<std::uint64_t> given;
    std::optional<std::uint64_t> budget;
  };
  for (const Case& c : {Case{std::nullopt, 16 * 42 + (256u << 20)}, Case{7, 7}, Case{0, {}}}) {
    AnalysisOptions options;
    options.MaxOutputBytes = c.given;
    AnalysisState state(options);
    RecordingDisplay display;
    AnalyzeFile(state, display, f.in / "doc.bin", f.root);
    EXPECT_EQ(state.Numbering.Limits.Budget(), c.budget) << c.given.value_or(99);
  }
}

TEST(OutputLimits, TakeBothTheBudgetAndTheVolumesReserveIntoAccount) {
  // 1% of 100 MiB stays free, in whole 4 KiB blocks.
  OutputLimits limits(std::nullopt, VolumeSpace{10u << 20, 100u << 20, 4096});
  const std::uint64_t room = (10u << 20) - (100u << 20) / 100;
  EXPECT_TRUE(limits.Take(room - 8192));
  EXPECT_FALSE(limits.Take(8193));  // three blocks
  EXPECT_TRUE(limits.Take(1));
  EXPECT_FALSE(limits.Take(4097));
  EXPECT_TRUE(limits.Take(4096));
  EXPECT_FALSE(limits.Take(1));
  EXPECT_EQ(limits.OverReserve(), 3);
  EXPECT_EQ(FreeSpaceReserve(VolumeSpace{0, std::uint64_t{1} << 40, 4096}), 64u << 20);
}

TEST(OutputLimits, SizesReadAsPeopleWriteThem) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {17, "17 байт"},
      {1024, "1 КиБ"},
      {1536 * 1024, "1,5 МиБ"},
      {256u << 20, "256 МиБ"},
      {(272u << 20) + 672, "272,0 МиБ"},
      {3ull << 40, "3 ТиБ"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(texts::SizeText(bytes), text) << bytes;
  EXPECT_EQ(texts::SizeText(17, texts::kEnglish), "17 bytes");
  EXPECT_EQ(texts::SizeText(1536 * 1024, texts::kEnglish), "1.5 MiB");
}

// Every language's table has every text: one left out would show as nothing, or as a line cut
// short, in that language only.
TEST(Texts, EveryLanguageHasEveryText) {
  using All = std::array<std::string_view, sizeof(texts::Texts) / sizeof(std::string_view)>;
  static_assert(sizeof(All) == sizeof(texts::Texts));
  for (const texts::Language language : {texts::Language::kRussian, texts::Language::kEnglish}) {
    const All all = std::bit_cast<All>(texts::For(language));
    for (std::size_t i = 0; i < all.size(); ++i)
      EXPECT_FALSE(all[i].empty()) << "text " << i << " of language " << int(language);
  }
  EXPECT_NE(texts::For(texts::Language::kRussian).pictures,
            texts::For(texts::Language::kEnglish).pictures);
}

// The command line remembers, for one run, from which suffix a name may be free, so that the
// same name given thousands of times does not try every taken suffix again each time.
TEST(FolderSuffixes, RememberedSearchStartsWhereTheLastOneEnded) {
  Folders f;
  WriteFile(f.in / "a", BmpOf(42));
  WriteFile(f.in / "empty", "");
  fs::create_directory(f.root / "a");
  AnalysisState state;
  state.RememberFreeSuffixes = true;
  RecordingDisplay display;
  AnalyzeFile(state, display, f.in / "a", f.root);
  EXPECT_EQ(state.OutDir, f.root / "a.1");
  fs::remove(f.root / "a");  // freed behind the remembered suffix: not looked at again
  AnalyzeFile(state, display, f.in / "a", f.root);
  EXPECT_EQ(state.OutDir, f.root / "a.2");
  // An analysis that finds nothing gives its name back.
  fs::rename(f.in / "a", f.in / "full");
  fs::rename(f.in / "empty", f.in / "a");
  AnalyzeFile(state, display, f.in / "a", f.root);
  EXPECT_EQ(state.OutDir, f.root / "a.3");
  EXPECT_FALSE(fs::exists(f.root / "a.3"));
  fs::rename(f.in / "a", f.in / "empty");
  fs::rename(f.in / "full", f.in / "a");
  AnalyzeFile(state, display, f.in / "a", f.root);
  EXPECT_EQ(state.OutDir, f.root / "a.3");
  // Without remembering (the window), the search starts at the bare name each time.
  state.RememberFreeSuffixes = false;
  AnalyzeFile(state, display, f.in / "a", f.root);
  EXPECT_EQ(state.OutDir, f.root / "a");
}

}  // namespace
}  // namespace kartolov::test
