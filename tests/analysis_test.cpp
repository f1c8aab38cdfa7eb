// Whole analyses: what the display is told and in which order, folders, names and bytes, and
// how failures end.

#include <gtest/gtest.h>

#include <fstream>

#include "test_support.h"
#include "texts.h"

#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#endif

namespace kartolov::test {
namespace {

namespace fs = std::filesystem;

class Analysis : public ::testing::Test {
 protected:
  // Writes data as the input file `name` and analyses it, output folders inside out/.
  AnalysisOutcome Analyze(const Bytes& data, const std::string& name = "report.doc") {
    WriteFile(scratch / name, data);
    return AnalyzeFile(state, display, scratch / name, OutRoot());
  }
  fs::path OutRoot() {
    fs::create_directories(scratch / "out");
    return scratch / "out";
  }
  std::vector<std::string> FolderNames() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(scratch / "out"))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  ScratchDir scratch;
  AnalysisState state;
  RecordingDisplay display;
};

TEST_F(Analysis, TellsTheDisplayEachStepInOrder) {
  const Bytes data = "text" + kTinyGif + "more" + BmpOf(12);
  ASSERT_EQ(Analyze(data), AnalysisOutcome::kFinished);
  const std::string path = PathText(scratch / "report.doc");
  const std::string out = PathText(scratch / "out" / "report.doc");
  EXPECT_EQ(display.calls, (std::vector<std::string>{
                               "ShowBusy(on)",
                               "ClearPictures",
                               "ShowPictureCount(Рисунки: )",
                               "ShowFile(" + path + ")",
                               "ShowStatus(Идет анализ файла на наличие рисунков...)",
                               "PumpEvents",
                               "AddPicture(Pic001.bmp)",
                               "PumpEvents",
                               "AddPicture(Pic002.gif)",
                               "PumpEvents",
                               "ShowPictureCount(Рисунки: 2)",
                               "ShowStatus(" + out + ")",
                               "EnableOpenFolder(on)",
                               "ShowBusy(off)",
                           }));
  // The first pump, then one per candidate: one BMP, one GIF.
  EXPECT_EQ(display.pumps, 3);
  EXPECT_EQ(state.OutDir, scratch / "out" / "report.doc");
  EXPECT_EQ(ReadFile(state.OutDir / "Pic001.bmp"), BmpOf(12));
  EXPECT_EQ(ReadFile(state.OutDir / "Pic002.gif"), kTinyGif);
  EXPECT_EQ(display.written.size(), 2u);
}

TEST_F(Analysis, EmptyFileFindsNothingAndLeavesNoFolder) {
  ASSERT_EQ(Analyze(""), AnalysisOutcome::kFinished);
  const std::vector<std::string> tail(display.calls.end() - 3, display.calls.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"ShowStatus(В данном файле рисунки не обнаружены)",
                                            "EnableOpenFolder(off)", "ShowBusy(off)"}));
  EXPECT_EQ(display.pumps, 1);
  EXPECT_EQ(std::count(display.calls.begin(), display.calls.end(), "ShowPictureCount(Рисунки: )"),
            1);
  EXPECT_TRUE(FolderNames().empty());
  EXPECT_EQ(state.OutDir, scratch / "out" / "report.doc");  // still names the removed folder
}

TEST_F(Analysis, NumbersByTableOrderThenFindingOrder) {
  // File order: GIF, BMP, GIF, PNG, BMP.
  const Bytes png = Bytes("\x89PNG\r\n\x1A\n", 8) + "IEND\xAE\x42\x60\x82";
  ASSERT_EQ(Analyze(kTinyGif + BmpOf(11) + kTinyGif + png + BmpOf(13)), AnalysisOutcome::kFinished);
  EXPECT_EQ(display.pictures, (std::vector<std::string>{"Pic001.bmp", "Pic002.bmp", "Pic003.gif",
                                                        "Pic004.gif", "Pic005.png"}));
}

// Ten-byte bitmaps back to back: each one is a picture.
Bytes TinyBitmaps(int count) {
  Bytes data;
  for (int i = 0; i < count; ++i) data += BmpOf(10);
  return data;
}

TEST_F(Analysis, NamesTakeAFourthDigitPast999) {
  ASSERT_EQ(Analyze(TinyBitmaps(1001)), AnalysisOutcome::kFinished);
  ASSERT_EQ(display.pictures.size(), 1001u);
  EXPECT_EQ(display.pictures[998], "Pic999.bmp");
  EXPECT_EQ(display.pictures[999], "Pic1000.bmp");
  EXPECT_EQ(ReadFile(state.OutDir / "Pic1001.bmp"), BmpOf(10));
}

TEST_F(Analysis, WritesEveryByteValueUnchanged) {
  Bytes body;
  for (int v = 0; v < 256; ++v) body += static_cast<char>(v);
  const Bytes bmp = "BM" + Le32(10 + 256) + Bytes(4, '\0') + body;
  ASSERT_EQ(Analyze(bmp), AnalysisOutcome::kFinished);
  EXPECT_EQ(ReadFile(state.OutDir / "Pic001.bmp"), bmp);
}

TEST_F(Analysis, KeepsNamesOutsideAnyCodePage) {
  const std::string name = "Рисунки é 中.doc";
  ASSERT_EQ(Analyze(kTinyGif, name), AnalysisOutcome::kFinished);
  EXPECT_EQ(state.OutDir, scratch / "out" / PathFromText(name));
  EXPECT_EQ(ReadFile(state.OutDir / "Pic001.gif"), kTinyGif);
  EXPECT_EQ(display.calls[3], "ShowFile(" + PathText(scratch / name) + ")");
}

TEST_F(Analysis, EachAnalysisGetsANewFolderAndStartsAtPic001) {
  const Bytes data = kTinyGif + kTinyGif;
  for (int run = 0; run < 3; ++run) {
    ASSERT_EQ(Analyze(data), AnalysisOutcome::kFinished);
    EXPECT_EQ(display.pictures, (std::vector<std::string>{"Pic001.gif", "Pic002.gif"}));
    display.pictures.clear();
  }
  EXPECT_EQ(FolderNames(),
            (std::vector<std::string>{"report.doc", "report.doc.1", "report.doc.2"}));
  EXPECT_EQ(ReadFile(scratch / "out" / "report.doc" / "Pic002.gif"), kTinyGif);
  // Nothing found: that folder is removed again, so the next analysis gets the same name.
  ASSERT_EQ(Analyze("nothing", "other.txt"), AnalysisOutcome::kFinished);
  ASSERT_EQ(Analyze("nothing", "other.txt"), AnalysisOutcome::kFinished);
  EXPECT_EQ(state.OutDir, scratch / "out" / "other.txt");
}

struct FolderCase {
  const char* name;
  std::string file;
  std::vector<std::string> taken;  // folders (or files, when ending in "!") already there
  std::string expected;
};

void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }

class OutputFolder : public ::testing::TestWithParam<FolderCase> {};

TEST_P(OutputFolder, TakesTheFirstFreeName) {
  const FolderCase& c = GetParam();
  ScratchDir scratch;
  for (std::string entry : c.taken) {
    if (entry.ends_with('!')) {
      entry.pop_back();
      WriteFile(scratch / entry, "x");
    } else {
      fs::create_directory(scratch / entry);
    }
  }
  AnalysisState state;
  std::error_code error;
  ASSERT_TRUE(MakeOutputFolder(state, scratch / "docs" / c.file, scratch.path(), error))
      << c.name << ": " << error.message();
  EXPECT_EQ(state.OutDir, scratch / c.expected) << c.name;
  EXPECT_TRUE(fs::is_directory(state.OutDir)) << c.name;
  EXPECT_TRUE(fs::is_empty(state.OutDir)) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Names, OutputFolder,
    ::testing::Values(
        FolderCase{"free name", "report.doc", {}, "report.doc"},
        FolderCase{"first free suffix",
                   "report.doc",
                   {"report.doc", "report.doc.1", "report.doc.3"},
                   "report.doc.2"},
        FolderCase{"a file takes a name too", "a.bin", {"a.bin!", "a.bin.1!"}, "a.bin.2"},
        FolderCase{"suffix after the whole name", "archive.tar", {"archive.tar"}, "archive.tar.1"},
        FolderCase{"no extension", "README", {}, "README"},
        FolderCase{"suffixes are built from the base", "x", {"x", "x.1", "x.2", "x.1.1"}, "x.3"}));

TEST(OutputFolderName, IsThePartAfterTheLastSeparator) {
  ScratchDir scratch;
  AnalysisState state;
  std::error_code error;
  ASSERT_TRUE(MakeOutputFolder(state, "/home/me/report.doc", scratch.path(), error));
  EXPECT_EQ(state.OutDir, scratch / "report.doc");
#ifdef _WIN32
  ASSERT_TRUE(MakeOutputFolder(state, "C:\\Docs\\scan.doc", scratch.path(), error));
  EXPECT_EQ(state.OutDir, scratch / "scan.doc");
#else
  // A backslash is an ordinary character here: "x\.." names a file, not the parent folder.
  ASSERT_TRUE(MakeOutputFolder(state, "in/x\\..", scratch.path(), error)) << error;
  EXPECT_EQ(state.OutDir, scratch / "x\\..");
#endif
  ASSERT_TRUE(MakeOutputFolder(state, "plain.doc", scratch.path(), error));
  EXPECT_EQ(state.OutDir, scratch / "plain.doc");
}

TEST(OutputFolderName, AFileInTheOutputRootTakesItsOwnName) {
  ScratchDir scratch;
  WriteFile(scratch / "input.doc", "x");
  AnalysisState state;
  std::error_code error;
  ASSERT_TRUE(MakeOutputFolder(state, scratch / "input.doc", scratch.path(), error));
  EXPECT_EQ(state.OutDir, scratch / "input.doc.1");
}

// Every analysis that cannot run ends the same way: the reason shown, the folder button off, the
// pointer back, no picture and no folder left behind.
void ExpectFailedCleanly(const RecordingDisplay& display, const std::string& reason) {
  ASSERT_GE(display.calls.size(), 3u);
  const std::string& status = display.calls[display.calls.size() - 3];
  EXPECT_EQ(status.rfind("ShowStatus(Не удалось", 0), 0u) << status;
  EXPECT_NE(status.find(reason), std::string::npos) << status;
  EXPECT_EQ(display.calls[display.calls.size() - 2], "EnableOpenFolder(off)");
  EXPECT_EQ(display.calls.back(), "ShowBusy(off)");
  EXPECT_TRUE(display.pictures.empty());
}

TEST_F(Analysis, MissingInputIsReported) {
  EXPECT_EQ(AnalyzeFile(state, display, scratch / "gone.doc", OutRoot()),
            AnalysisOutcome::kInputFailed);
  ExpectFailedCleanly(display, "не найдены");
  EXPECT_NE(display.calls[display.calls.size() - 3].find(PathText(scratch / "gone.doc")),
            std::string::npos);
  EXPECT_TRUE(FolderNames().empty());
}

TEST_F(Analysis, FolderAsInputIsReported) {
  fs::create_directory(scratch / "folder");
  EXPECT_EQ(AnalyzeFile(state, display, scratch / "folder", OutRoot()),
            AnalysisOutcome::kInputFailed);
  ExpectFailedCleanly(display, "это папка");
  EXPECT_TRUE(FolderNames().empty());
}

TEST_F(Analysis, OutputRootThatIsNoFolderIsReported) {
  WriteFile(scratch / "report.doc", kTinyGif);
  WriteFile(scratch / "not-a-folder", "x");
  EXPECT_EQ(AnalyzeFile(state, display, scratch / "report.doc", scratch / "not-a-folder"),
            AnalysisOutcome::kOutputFolderFailed);
  ExpectFailedCleanly(display, "Не удалось создать папку");
}

TEST_F(Analysis, StopsAtOnceWhenTheDisplaySaysSo) {
  const Bytes data = BmpOf(10) + BmpOf(10) + BmpOf(10) + kTinyGif;
  display.stopAfterPumps = 3;  // the opening pump, then two candidates
  EXPECT_EQ(Analyze(data), AnalysisOutcome::kStopped);
  EXPECT_EQ(display.pumps, 3);
  EXPECT_EQ(display.pictures, (std::vector<std::string>{"Pic001.bmp", "Pic002.bmp"}));
  EXPECT_EQ(display.calls.back(), "PumpEvents");  // nothing after the pump that said stop
  EXPECT_EQ(FolderNames(), (std::vector<std::string>{"report.doc"}));
  EXPECT_EQ(fs::directory_iterator(state.OutDir) == fs::directory_iterator(), false);
  EXPECT_FALSE(fs::exists(state.OutDir / "Pic003.bmp"));
}

// Counts the calls that reach Pump, and says stop at the one given.
class StridedDisplay final : public SilentDisplay {
 public:
  StridedDisplay(std::int32_t stride, int stopAtPump)
      : SilentDisplay(stride), stopAt_(stopAtPump) {}
  using AnalysisDisplay::PumpAtNextCall;
  int pumps = 0;

 private:
  bool Pump() override { return ++pumps != stopAt_; }
  int stopAt_;
};

TEST(PumpStride, OnlyEveryStrideThCallReachesTheDisplay) {
  StridedDisplay display(3, -1);
  std::vector<int> reached;  // the calls, from 1, at which Pump ran
  for (int call = 1; call <= 10; ++call) {
    const int before = display.pumps;
    EXPECT_TRUE(display.PumpEvents());
    if (display.pumps != before) reached.push_back(call);
    if (call == 5) display.PumpAtNextCall();
  }
  EXPECT_EQ(reached, (std::vector<int>{1, 4, 6, 9}));
}

TEST_F(Analysis, StopsAtTheStridedPumpThatSaysSo) {
  // 20 bitmaps; the opening pump is the first to reach the display, then every eighth candidate.
  Bytes data;
  for (int i = 0; i < 20; ++i) data += BmpOf(10);
  WriteFile(scratch / "report.doc", data);
  StridedDisplay strided(8, 2);
  EXPECT_EQ(AnalyzeFile(state, strided, scratch / "report.doc", OutRoot()),
            AnalysisOutcome::kStopped);
  EXPECT_EQ(state.Numbering.PicCount, 8);  // the eighth candidate's pump said stop
}

// Each call that reaches Pump knows the row and the candidate it ends, not an older one; each row
// shows where it ended, its start when it had no candidate. The opening pump comes before any.
TEST_F(Analysis, ShowsWhereTheSearchStandsAtEachPump) {
  Bytes data;
  for (int i = 0; i < 20; ++i) data += BmpOf(10);
  data += kTinyGif;  // at 200
  WriteFile(scratch / "report.doc", data);
  ProgressDisplay progress(8);
  ASSERT_EQ(AnalyzeFile(state, progress, scratch / "report.doc", OutRoot()),
            AnalysisOutcome::kFinished);
  using Seen = ProgressDisplay::Seen;
  EXPECT_EQ(progress.atPumps, (std::vector<Seen>{{}, {0, 7, 70, 210}, {0, 7, 150, 210}}));
  EXPECT_EQ(progress.shown, (std::vector<Seen>{{0, 7, 70, 210},
                                               {0, 7, 150, 210},
                                               {0, 7, 190, 210},
                                               {1, 7, 0, 210},
                                               {2, 7, 200, 210},
                                               {3, 7, 0, 210},
                                               {4, 7, 0, 210},
                                               {5, 7, 0, 210},
                                               {6, 7, 0, 210}}));
}

TEST_F(Analysis, StopBeforeAnyPictureLeavesNoFolder) {
  display.stopAfterPumps = 1;
  EXPECT_EQ(Analyze(kTinyGif), AnalysisOutcome::kStopped);
  EXPECT_EQ(display.calls.back(), "PumpEvents");
  EXPECT_TRUE(FolderNames().empty());
  display = RecordingDisplay();
  display.stopAfterPumps = 2;  // during the GIF row, after its only candidate
  EXPECT_EQ(Analyze(Bytes("no bitmap") + kTinyGif), AnalysisOutcome::kStopped);
  EXPECT_EQ(display.pictures, (std::vector<std::string>{"Pic001.gif"}));
}

#ifndef _WIN32
// Creating 32768 files takes minutes under Wine, so these two run natively only.
TEST_F(Analysis, NamesGoOnPast32767) {
  ASSERT_EQ(Analyze(TinyBitmaps(32770)), AnalysisOutcome::kFinished);
  ASSERT_EQ(display.pictures.size(), 32770u);
  EXPECT_EQ(display.pictures[32767], "Pic32768.bmp");
  EXPECT_EQ(display.pictures.back(), "Pic32770.bmp");
  EXPECT_EQ(ReadFile(state.OutDir / "Pic32770.bmp"), BmpOf(10));
  EXPECT_NE(
      std::find(display.calls.begin(), display.calls.end(), "ShowPictureCount(Рисунки: 32770)"),
      display.calls.end());
}

TEST(OutputFolderName, FailsWhenEverySuffixIsTaken) {
  ScratchDir scratch;
  WriteFile(scratch / "f", "x");
  for (int i = 1; i <= 32767; ++i) std::ofstream(scratch / ("f." + std::to_string(i)));
  AnalysisState state;
  RecordingDisplay display;
  const fs::path input = scratch / "in" / "f";
  fs::create_directory(scratch / "in");
  WriteFile(input, kTinyGif);
  EXPECT_EQ(AnalyzeFile(state, display, input, scratch.path()),
            AnalysisOutcome::kOutputFolderFailed);
  EXPECT_EQ(display.calls.back(), "ShowBusy(off)");
  const std::string base = PathText(scratch / "f");
  EXPECT_EQ(display.calls[display.calls.size() - 3],
            "ShowStatus(Не удалось создать папку для рисунков: имена от " + base + " до " + base +
                ".32767 уже заняты)");
  EXPECT_TRUE(display.pictures.empty());
  EXPECT_FALSE(fs::exists(scratch / "f.32768"));
}

// Makes writes past `bytes` fail (EFBIG) for the life of the object.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
  }

 private:
  rlimit saved_{};
  void (*previous_)(int);
};

TEST_F(Analysis, PictureThatCannotBeWrittenLeavesNoPartialFile) {
  WriteFile(scratch / "report.doc", BmpOf(100) + BmpOf(5000) + BmpOf(200));
  AnalysisOutcome outcome;
  {
    const FileSizeLimit limit(1000);
    outcome = AnalyzeFile(state, display, scratch / "report.doc", OutRoot());
  }
  EXPECT_EQ(outcome, AnalysisOutcome::kSomeNotWritten);
  EXPECT_EQ(display.pictures, (std::vector<std::string>{"Pic001.bmp", "Pic002.bmp", "Pic003.bmp"}));
  EXPECT_EQ(display.failed, (std::vector<fs::path>{state.OutDir / "Pic002.bmp"}));
  EXPECT_FALSE(fs::exists(state.OutDir / "Pic002.bmp"));
  EXPECT_EQ(ReadFile(state.OutDir / "Pic003.bmp"), BmpOf(200));
  EXPECT_EQ(display.calls[display.calls.size() - 3],
            "ShowStatus(" +
                texts::NotWritten(1, 3, std::make_error_code(std::errc::file_too_large)) +
                texts::FolderAfterFailures(PathText(state.OutDir)) + ")");
  EXPECT_NE(display.calls[display.calls.size() - 3].find("1 из 3"), std::string::npos);
  EXPECT_EQ(display.calls[display.calls.size() - 2], "EnableOpenFolder(on)");
}

TEST_F(Analysis, NoPictureWrittenLeavesNoFolder) {
  WriteFile(scratch / "report.doc", BmpOf(5000));
  AnalysisOutcome outcome;
  {
    const FileSizeLimit limit(1000);
    outcome = AnalyzeFile(state, display, scratch / "report.doc", OutRoot());
  }
  EXPECT_EQ(outcome, AnalysisOutcome::kSomeNotWritten);
  EXPECT_TRUE(FolderNames().empty());
  EXPECT_EQ(display.calls[display.calls.size() - 2], "EnableOpenFolder(off)");
}

// Root reads every file: while this lives, a test run as root acts as the user nobody (every
// thread of the process), and then as root again.
class ActingAsNobody {
 public:
  ActingAsNobody() {
    if (root_) {
      EXPECT_EQ(::seteuid(65534), 0) << std::strerror(errno);
    }
  }
  ~ActingAsNobody() {
    if (root_) {
      EXPECT_EQ(::seteuid(0), 0) << std::strerror(errno);
    }
  }
  ActingAsNobody(const ActingAsNobody&) = delete;
  ActingAsNobody& operator=(const ActingAsNobody&) = delete;

 private:
  const bool root_ = ::geteuid() == 0;
};

TEST_F(Analysis, UnreadableInputIsReported) {
  WriteFile(scratch / "secret.doc", kTinyGif);
  fs::permissions(scratch / "secret.doc", fs::perms::none);
  const fs::path root = OutRoot();
  AnalysisOutcome outcome;
  {
    const ActingAsNobody nobody;
    outcome = AnalyzeFile(state, display, scratch / "secret.doc", root);
  }
  EXPECT_EQ(outcome, AnalysisOutcome::kInputFailed);
  ExpectFailedCleanly(display, "нет доступа");
  EXPECT_TRUE(FolderNames().empty());
}
#endif

}  // namespace
}  // namespace kartolov::test
