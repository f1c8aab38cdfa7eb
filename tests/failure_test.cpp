// The file system failing around an analysis: an input that goes away before it is read, an
// output root that cannot be written, a disk that fills up; and what no analysis may touch, the
// input file and the folders of earlier analyses.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "analysis.h"
#include "test_support.h"
#include "texts.h"

#ifndef _WIN32
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace kartolov::test {
namespace {

namespace fs = std::filesystem;

// Runs onPump with the number of each PumpEvents call, after recording it.
class PumpingDisplay : public RecordingDisplay {
 public:
  bool Pump() override {
    const bool goOn = RecordingDisplay::Pump();
    if (onPump) onPump(pumps);
    return goOn;
  }
  std::function<void(int)> onPump;
};

TEST(VanishingInput, GoneBeforeTheReadFailsAsAMissingFile) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> change;
    const char* reason;
  };
  const Case cases[] = {
      {"deleted", [](const fs::path& p) { fs::remove(p); }, "файл или папка не найдены"},
      {"replaced by a folder",
       [](const fs::path& p) {
         fs::remove(p);
         fs::create_directory(p);
       },
       "это папка, а не файл"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Folders f;
    const fs::path input = f.in / "report.doc";
    WriteFile(input, BmpOf(42));
    AnalysisState state;
    PumpingDisplay display;
    // The first PumpEvents comes after the path is shown and before the file is read.
    display.onPump = [&](int n) {
      if (n == 1) c.change(input);
    };
    EXPECT_EQ(AnalyzeFile(state, display, input, f.root), AnalysisOutcome::kInputFailed);
    EXPECT_EQ(LastStatus(display),
              "Не удалось прочитать файл " + PathText(input) + ": " + c.reason);
    EXPECT_EQ(display.calls.back(), "ShowBusy(off)");
    EXPECT_TRUE(display.pictures.empty());
    EXPECT_TRUE(NamesIn(f.root).empty());
  }
}

TEST(VanishingInput, DeletedAfterTheReadStillYieldsEveryPicture) {
  Folders f;
  const fs::path input = f.in / "report.doc";
  WriteFile(input, BmpOf(42) + kTinyGif);
  AnalysisState state;
  PumpingDisplay display;
  display.onPump = [&](int n) {
    std::error_code ignored;  // Windows may refuse while the file is mapped; either way is fine
    if (n == 2) fs::remove(input, ignored);
  };
  ASSERT_EQ(AnalyzeFile(state, display, input, f.root), AnalysisOutcome::kFinished);
  EXPECT_EQ(display.pictures, (std::vector<std::string>{"Pic001.bmp", "Pic002.gif"}));
  EXPECT_EQ(ReadFile(state.OutDir / "Pic001.bmp"), BmpOf(42));
  EXPECT_EQ(ReadFile(state.OutDir / "Pic002.gif"), kTinyGif);
}

// Every file and folder under a folder, by relative path: a file's bytes and time of last
// change, or "<folder>".
using Tree = std::map<std::string, Bytes>;

Tree Snapshot(const fs::path& top) {
  Tree tree;
  // By the text after the top folder: lexically_relative gives an empty path for every "\\?\"
  // path of mingw's library, which would fold the whole tree into one entry.
  const fs::path literalTop = Literal(top);
  const std::size_t prefix = literalTop.native().size() + 1;
  for (const auto& entry : fs::recursive_directory_iterator(literalTop)) {
    const auto& full = entry.path().native();
    EXPECT_EQ(full.compare(0, prefix - 1, literalTop.native()), 0) << PathText(entry.path());
    const std::string name = PathText(fs::path(full.substr(prefix)));
    tree[name] = entry.is_directory()
                     ? "<folder>"
                     : ReadFile(entry.path()) + " @" +
                           std::to_string(entry.last_write_time().time_since_epoch().count());
  }
  return tree;
}

// The entries of `before` that are missing or changed in `after`.
std::vector<std::string> Changed(const Tree& before, const Tree& after) {
  std::vector<std::string> changed;
  for (const auto& [name, bytes] : before) {
    const auto now = after.find(name);
    if (now == after.end() || now->second != bytes) changed.push_back(name);
  }
  return changed;
}

TEST(LaterAnalyses, NeverTouchTheInputOrEarlierFolders) {
  Folders f;
  const fs::path input = f.in / "report.doc";
  const Bytes data = "head" + BmpOf(42) + "middle" + kTinyGif + BmpOf(12) + "tail";
  WriteFile(input, data);
  const auto inputTime = fs::last_write_time(input);
  fs::create_directory(f.scratch / "other");
  WriteFile(f.scratch / "other" / "report.doc", "");  // same name, no picture
  fs::create_directory(f.scratch / "another");
  WriteFile(f.scratch / "another" / "report.doc", BmpOf(20, 'z'));  // same name, other picture
  WriteFile(f.root / "inside.doc", data);  // an input inside the output root
  WriteFile(f.scratch / "not-a-folder", "x");

  AnalysisState state;
  PumpingDisplay display;
  ASSERT_EQ(AnalyzeFile(state, display, input, f.root), AnalysisOutcome::kFinished);
  const fs::path first = state.OutDir;

  struct Step {
    const char* what;
    fs::path input;
    fs::path root;
    int stopAtPump;
  };
  const Step steps[] = {
      {"the same file again", input, f.root, -1},
      {"a file of the same name without pictures", f.scratch / "other" / "report.doc", f.root, -1},
      {"a file of the same name with another picture", f.scratch / "another" / "report.doc", f.root,
       -1},
      {"a picture of the first analysis", first / "Pic001.bmp", f.root, -1},
      {"an input inside the output root", f.root / "inside.doc", f.root, -1},
      {"an analysis stopped after its first picture", input, f.root, 3},
      {"a missing input", f.scratch / "gone.doc", f.root, -1},
      {"an output root that is a file", input, f.scratch / "not-a-folder", -1},
      {"the same file once more", input, f.root, -1},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    const Tree before = Snapshot(f.scratch.path());
    ASSERT_TRUE(before.contains(PathText(fs::path("out") / "report.doc" / "Pic001.bmp")));
    display = PumpingDisplay();
    display.stopAfterPumps = step.stopAtPump;
    AnalyzeFile(state, display, step.input, step.root);
    EXPECT_EQ(Changed(before, Snapshot(f.scratch.path())), std::vector<std::string>{});
    EXPECT_EQ(ReadFile(input), data);
    EXPECT_EQ(fs::last_write_time(input), inputTime);
  }
  EXPECT_EQ(NamesIn(f.root), (std::vector<std::string>{"Pic001.bmp", "inside.doc", "inside.doc.1",
                                                       "report.doc", "report.doc.1", "report.doc.2",
                                                       "report.doc.3", "report.doc.4"}));
}

#ifndef _WIN32

// What an analysis run in a child process saw.
struct ChildRun {
  std::string skipped;  // why the child could not set itself up; empty when it ran
  int outcome = -1;
  std::string status;
  std::map<std::string, Bytes> pictures;  // the files in its output folder afterwards
  std::vector<std::string> rootNames;     // the names in the output root afterwards
};

void Put(std::string& out, std::string_view field) {
  out += std::to_string(field.size()) + ":";
  out += field;
}

std::string Take(std::string_view& in) {
  const std::size_t colon = in.find(':');
  if (colon == std::string_view::npos) return {};
  const std::size_t size = std::stoul(std::string(in.substr(0, colon)));
  std::string field(in.substr(colon + 1, size));
  in.remove_prefix(std::min(in.size(), colon + 1 + size));
  return field;
}

std::string ReadAll(int fd) {
  std::string all;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) all.append(buffer, n);
  return all;
}

// In the child: sets up, analyses, and writes what it saw to fd.
[[noreturn]] void AnalyzeAndReport(int fd, const std::function<std::string()>& setUp,
                                   const fs::path& input, const fs::path& root,
                                   unsigned helperThreads,
                                   const std::function<void(AnalysisState&)>& configure) {
  std::string report;
  const std::string skipped = setUp();
  Put(report, skipped);
  if (skipped.empty()) {
    AnalysisOptions options;
    options.HelperThreads = helperThreads;
    AnalysisState state(options);
    if (configure) configure(state);
    RecordingDisplay display;
    const AnalysisOutcome outcome = AnalyzeFile(state, display, input, root);
    Put(report, std::to_string(static_cast<int>(outcome)));
    Put(report, LastStatus(display));
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(state.OutDir, error)) {
      Put(report, "picture");
      Put(report, PathText(entry.path().filename()));
      Put(report, ReadFile(entry.path()));
    }
    for (const std::string& name : NamesIn(root)) {
      Put(report, "root");
      Put(report, name);
    }
  }
  for (std::string_view rest = report; !rest.empty();) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n <= 0) ::_exit(2);
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  ::_exit(0);
}

// Runs setUp and then the analysis in a child process, so that what setUp changes (the user, the
// mounts, the limits) stays there. setUp returns why it could not be done, or "".
// configure, when given, changes the state before the analysis.
ChildRun AnalyzeInChild(const std::function<std::string()>& setUp, const fs::path& input,
                        const fs::path& root, unsigned helperThreads = 0,
                        const std::function<void(AnalysisState&)>& configure = {}) {
  int fds[2];
  if (::pipe(fds) != 0) ADD_FAILURE() << "pipe: " << std::strerror(errno);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    AnalyzeAndReport(fds[1], setUp, input, root, helperThreads, configure);
  }
  ::close(fds[1]);
  const std::string report = ReadAll(fds[0]);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;

  ChildRun run;
  std::string_view rest = report;
  run.skipped = Take(rest);
  if (!run.skipped.empty()) return run;
  run.outcome = std::stoi(Take(rest));
  run.status = Take(rest);
  while (!rest.empty()) {
    const std::string kind = Take(rest);
    const std::string name = Take(rest);
    if (kind == "picture") run.pictures[name] = Take(rest);
    if (kind == "root") run.rootNames.push_back(name);
  }
  return run;
}

// Root reads and writes everything, so tests of missing permissions run as the user nobody.
std::string AsUnprivilegedUser() {
  if (::geteuid() != 0) return "";
  constexpr uid_t kNobody = 65534;
  if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
    return std::string("cannot become nobody: ") + std::strerror(errno);
  }
  return "";
}

// Writes a file of /proc; false when it cannot.
bool WriteProcFile(const char* file, const std::string& text) {
  std::ofstream out(file);
  out << text;
  out.flush();
  return static_cast<bool>(out);
}

// Gives this process mounts of its own: root unshares them at once; another user first enters a
// user namespace of its own in which it is root, where the kernel allows one. Returns why it
// could not, or "".
std::string OwnMounts() {
  if (::unshare(CLONE_NEWNS) == 0) return "";
  const std::string uid = std::to_string(::getuid()), gid = std::to_string(::getgid());
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
    return std::string("no mount namespace: ") + std::strerror(errno);
  if (!WriteProcFile("/proc/self/uid_map", "0 " + uid + " 1") ||
      !WriteProcFile("/proc/self/setgroups", "deny") ||
      !WriteProcFile("/proc/self/gid_map", "0 " + gid + " 1")) {
    return std::string("cannot map the user into its namespace: ") + std::strerror(errno);
  }
  return "";
}

// A tmpfs with these mount options over the folder, seen by this process alone.
std::function<std::string()> OnSmallTmpfs(const fs::path& folder, std::string options) {
  return [folder, options] {
    if (std::string why = OwnMounts(); !why.empty()) return why;
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      return std::string("cannot mount a tmpfs: ") + std::strerror(errno);
    }
    return std::string();
  };
}

constexpr int kOutputFolderFailed = static_cast<int>(AnalysisOutcome::kOutputFolderFailed);

TEST(UnwritableOutputRoot, IsReportedAndStaysEmpty) {
  Folders f;
  const fs::path input = f.in / "report.doc";
  WriteFile(input, BmpOf(42));
  fs::permissions(f.root, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read |
                              fs::perms::others_exec);
  const ChildRun run = AnalyzeInChild(AsUnprivilegedUser, input, f.root);
  fs::permissions(f.root, fs::perms::owner_all);
  if (!run.skipped.empty()) KARTOLOV_CANNOT_SET_UP(run.skipped);
  EXPECT_EQ(run.outcome, kOutputFolderFailed);
  EXPECT_EQ(run.status,
            "Не удалось создать папку " + PathText(f.root / "report.doc") + ": нет доступа");
  EXPECT_TRUE(run.rootNames.empty());
}

TEST(UnreadableInput, IsReportedAlsoWhenTestsRunAsRoot) {
  Folders f;
  const fs::path input = f.in / "report.doc";
  WriteFile(input, BmpOf(42));
  fs::permissions(input, fs::perms::none);
  fs::permissions(f.root, fs::perms::all);  // a folder could be made, if anything tried
  const ChildRun run = AnalyzeInChild(AsUnprivilegedUser, input, f.root);
  if (!run.skipped.empty()) KARTOLOV_CANNOT_SET_UP(run.skipped);
  EXPECT_EQ(run.outcome, static_cast<int>(AnalysisOutcome::kInputFailed));
  EXPECT_EQ(run.status, "Не удалось прочитать файл " + PathText(input) + ": нет доступа");
  EXPECT_TRUE(run.rootNames.empty());
}

// No thread can be started (the user may run no more tasks): the index is marked and the large
// pictures written on the analysing thread instead, and the analysis ends as usual.
TEST(NoThreads, AnalysisRunsOnItsOwnThread) {
  Folders f;
  const fs::path input = f.in / "report.doc";
  const Bytes large = BmpOf(PictureWrites::kHandOverFrom + 10, 'L');
  WriteFile(input, large + Bytes(9u << 20, ' ') + BmpOf(42));
  fs::permissions(f.root, fs::perms::all);
  const auto noMoreTasks = [] {
    std::string why = AsUnprivilegedUser();
    const rlimit none{0, 0};
    if (why.empty() && ::setrlimit(RLIMIT_NPROC, &none) != 0) why = std::strerror(errno);
    if (!why.empty()) return why;
    try {
      std::thread([] {}).join();
      return std::string("threads can still be started");
    } catch (const std::system_error&) {
      return std::string();
    }
  };
  const ChildRun run = AnalyzeInChild(noMoreTasks, input, f.root, 4);
  if (!run.skipped.empty()) KARTOLOV_CANNOT_SET_UP(run.skipped);
  EXPECT_EQ(run.outcome, static_cast<int>(AnalysisOutcome::kFinished)) << run.status;
  EXPECT_EQ(run.pictures,
            (std::map<std::string, Bytes>{{"Pic001.bmp", large}, {"Pic002.bmp", BmpOf(42)}}));
}

// A real full disk, unlike a file size limit, fills up part way through a write and makes room
// again when the partial file is removed. Here another program fills it while the analysis runs,
// after the room was measured: only the write itself can tell.
TEST(FullDisk, APictureThatDoesNotFitLeavesNothingAndIsCounted) {
  Folders f;
  const fs::path input = f.in / "report.doc";
  WriteFile(input, BmpOf(24 * 1024, 'a') + BmpOf(48 * 1024, 'b') + BmpOf(16 * 1024, 'c'));
  const fs::path filler = f.root / "filler";
  const auto fillBeforeSecond = [filler](AnalysisState& state) {
    state.Numbering.WritePicture = [filler](OutputFolder& folder, const std::string& name,
                                            ByteView bytes) {
      if (name == "Pic002.bmp") WriteFile(filler, Bytes(40 * 1024, 'f'));
      if (name == "Pic003.bmp") fs::remove(filler);
      return WritePictureFile(folder, name, bytes);
    };
  };
  const ChildRun run =
      AnalyzeInChild(OnSmallTmpfs(f.root, "size=96k"), input, f.root, 0, fillBeforeSecond);
  if (!run.skipped.empty()) KARTOLOV_CANNOT_SET_UP(run.skipped);
  EXPECT_EQ(run.outcome, static_cast<int>(AnalysisOutcome::kSomeNotWritten));
  EXPECT_EQ(run.pictures, (std::map<std::string, Bytes>{{"Pic001.bmp", BmpOf(24 * 1024, 'a')},
                                                        {"Pic003.bmp", BmpOf(16 * 1024, 'c')}}));
  const std::string folder = PathText(f.root / "report.doc");
  EXPECT_EQ(run.status,
            "Не удалось записать рисунков: 1 из 3 (на диске нет места). Папка: " + folder);
}

// A picture that would take the last 1% of the volume is left out before it is begun; smaller
// ones after it still go in.
TEST(FullDisk, TheLastPercentOfTheVolumeStaysFree) {
  Folders f;
  const fs::path input = f.in / "report.doc";
  // The volume holds 8 MiB, so 82 KiB stay free: the first picture would leave only 60 KiB.
  const Bytes big = BmpOf((8u << 20) - 60 * 1024, 'a'), small = BmpOf(20 * 1024, 'b');
  WriteFile(input, big + small);
  const ChildRun run = AnalyzeInChild(OnSmallTmpfs(f.root, "size=8m"), input, f.root);
  if (!run.skipped.empty()) KARTOLOV_CANNOT_SET_UP(run.skipped);
  EXPECT_EQ(run.outcome, static_cast<int>(AnalysisOutcome::kSomeNotWritten));
  EXPECT_EQ(run.pictures, (std::map<std::string, Bytes>{{"Pic002.bmp", small}}));
  EXPECT_EQ(run.status,
            "Не записано рисунков, чтобы оставить свободное место на диске: 1 из 2. Папка: " +
                PathText(f.root / "report.doc"));
}

TEST(FullDisk, NoRoomForTheFolderIsReported) {
  Folders f;
  const fs::path input = f.in / "report.doc";
  WriteFile(input, BmpOf(42));
  const ChildRun run = AnalyzeInChild(OnSmallTmpfs(f.root, "size=64k,nr_inodes=1"), input, f.root);
  if (!run.skipped.empty()) KARTOLOV_CANNOT_SET_UP(run.skipped);
  EXPECT_EQ(run.outcome, kOutputFolderFailed);
  EXPECT_EQ(run.status,
            "Не удалось создать папку " + PathText(f.root / "report.doc") + ": на диске нет места");
  EXPECT_TRUE(run.rootNames.empty());
}

#endif

}  // namespace
}  // namespace kartolov::test
