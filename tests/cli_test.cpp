// kartolov-cli end to end: what it prints, writes and returns.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <limits>
#include <tuple>

#include "byte_count.h"
#include "cli_support.h"
#include "container_test_support.h"
#include "picture_support.h"

namespace kartolov::test {
namespace {

namespace fs = std::filesystem;

class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(scratch / "out");
    WriteFile(scratch / "doc.bin", kDocument);
  }
  fs::path Out(const std::string& relative) { return scratch / "out" / relative; }
  ScratchDir scratch;
};

TEST_F(Cli, PrintsEveryPictureWrittenInEmissionOrder) {
  const CliRun run = RunCli(scratch.path(), {"--classic", "-o", "out", "doc.bin"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Lines(run.out), (std::vector<std::string>{Out("doc.bin/Pic001.bmp").string(),
                                                      Out("doc.bin/Pic002.gif").string(),
                                                      Out("doc.bin/Pic003.wmf").string()}));
  EXPECT_EQ(ReadFile(Out("doc.bin/Pic001.bmp")), kBmp);
  EXPECT_EQ(ReadFile(Out("doc.bin/Pic002.gif")), kGif);
  EXPECT_EQ(ReadFile(Out("doc.bin/Pic003.wmf")), kWmf);
  EXPECT_EQ(Lines(run.err),
            (std::vector<std::string>{"Файл: doc.bin", "Идет анализ файла на наличие рисунков...",
                                      "Рисунки: 3", Out("doc.bin").string()}));
  EXPECT_EQ(ReadFile(scratch / "doc.bin"), kDocument);  // the input is never changed
}

// Large pictures are written by helper threads; they still come out whole and in their order.
TEST_F(Cli, PrintsLargePicturesInEmissionOrderOnceWhole) {
  std::vector<Bytes> bitmaps;
  Bytes data;
  for (std::uint32_t i = 0; i < 8; ++i) {
    const std::uint32_t size = i % 2 == 0 ? PictureWrites::kHandOverFrom + 999 * i : 20 + i;
    bitmaps.push_back(BmpOf(size, static_cast<char>('a' + i)));
    data += bitmaps.back();
  }
  WriteFile(scratch / "large.bin", data);
  const CliRun run = RunCli(scratch.path(), {"--classic", "-q", "-o", "out", "large.bin"});
  EXPECT_EQ(run.status, 0) << run.err;
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < bitmaps.size(); ++i) {
    const fs::path file = Out("large.bin/" + PictureName(static_cast<std::int64_t>(i + 1), ".bmp"));
    expected.push_back(file.string());
    EXPECT_EQ(ReadFile(file), bitmaps[i]) << file;
  }
  EXPECT_EQ(Lines(run.out), expected);
}

TEST_F(Cli, MakesFoldersInTheCurrentFolderByDefaultAndNeverReusesOne) {
  const CliRun run = RunCli(scratch / "out", {"--classic", "-q", "../doc.bin", "../doc.bin"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  const auto lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], Out("doc.bin/Pic001.bmp").string());
  EXPECT_EQ(lines[3], Out("doc.bin.1/Pic001.bmp").string());
}

TEST_F(Cli, GoesOnAfterAFileThatCannotBeReadAndFailsAtTheEnd) {
  WriteFile(scratch / "empty.bin", "");
  const CliRun run = RunCli(
      scratch.path(), {"--classic", "-q", "-o", "out", "missing.doc", "empty.bin", "doc.bin"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(Lines(run.out).size(), 3u);
  EXPECT_EQ(Lines(run.err),
            (std::vector<std::string>{
                "Не удалось прочитать файл missing.doc: файл или папка не найдены"}));
  EXPECT_FALSE(fs::exists(Out("missing.doc")));
  EXPECT_FALSE(fs::exists(Out("empty.bin")));  // nothing found: no folder stays
}

// On stderr a name's control characters are escaped as ls escapes them (\033), so that a name
// cannot move the cursor or recolour the terminal; the rest of the text stays as it is.
TEST_F(Cli, StatusLinesEscapeTheControlCharactersOfNames) {
  // ESC, tab, newline, DEL and U+009B (CSI of the C1 controls) among letters and a backslash.
  const std::string name = "файл\x1B[31m\t\\x\n\x7F\xC2\x9B.bin";
  const std::string shown = "файл\\033[31m\\011\\x\\012\\177\\302\\233.bin";
  fs::copy_file(scratch / "doc.bin", scratch / name);
  const CliRun run = RunCli(scratch.path(), {"--classic", "-o", "out", name});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Lines(run.err),
            (std::vector<std::string>{"Файл: " + shown, "Идет анализ файла на наличие рисунков...",
                                      "Рисунки: 3", Out(shown).string()}));
  EXPECT_EQ(ReadFile(Out(name + "/Pic002.gif")), kGif);  // the folder has the name itself
  const CliRun missing =
      RunCli(scratch.path(), {"--classic", "-q", "-o", "out", "no\x1B]0;title\x07"});
  EXPECT_EQ(missing.err,
            "Не удалось прочитать файл no\\033]0;title\\007: файл или папка не найдены\n");
  const CliRun usage = RunCli(scratch.path(), {"--\x1B[2J", "doc.bin"});
  EXPECT_EQ(usage.status, 2);
  EXPECT_EQ(usage.err, "kartolov-cli: unknown option '--\\033[2J'\nTry 'kartolov-cli --help'.\n");
}

TEST_F(Cli, ReadsAFifoWithoutWaitingForAWriterAndGoesOn) {
  ASSERT_EQ(::mkfifo((scratch / "fifo").c_str(), 0600), 0);
  const CliRun run = RunCli(scratch.path(), {"--classic", "-o", "out", "fifo", "doc.bin"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Lines(run.out), (std::vector<std::string>{Out("doc.bin/Pic001.bmp").string(),
                                                      Out("doc.bin/Pic002.gif").string(),
                                                      Out("doc.bin/Pic003.wmf").string()}));
  const auto err = Lines(run.err);
  ASSERT_GE(err.size(), 3u);
  EXPECT_EQ(std::vector(err.begin(), err.begin() + 3),
            (std::vector<std::string>{"Файл: fifo", "Идет анализ файла на наличие рисунков...",
                                      "В данном файле рисунки не обнаружены"}));
  EXPECT_FALSE(fs::exists(Out("fifo")));
}

// "-" is standard input, whose pictures go into the folder "stdin".
TEST_F(Cli, ReadsStandardInputGivenAsDash) {
  const CliRun run = RunCli(scratch.path(), {"--classic", "-o", "out", "-"}, "", "doc.bin");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Lines(run.out), (std::vector<std::string>{Out("stdin/Pic001.bmp").string(),
                                                      Out("stdin/Pic002.gif").string(),
                                                      Out("stdin/Pic003.wmf").string()}));
  EXPECT_EQ(ReadFile(Out("stdin/Pic002.gif")), kGif);
  EXPECT_EQ(Lines(run.err).front(), "Файл: -");
}

TEST_F(Cli, SaysWhenNothingIsFound) {
  WriteFile(scratch / "plain.txt", "no pictures here");
  const CliRun run = RunCli(scratch.path(), {"--classic", "-o", "out", "plain.txt"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(Lines(run.err).back(), "В данном файле рисунки не обнаружены");
  EXPECT_TRUE(fs::is_empty(scratch / "out"));
}

// DIR is made with its parents when it is missing, as mkdir -p makes it, before the first FILE;
// when it cannot be, one line says why and no FILE is analysed. A dry run makes none.
TEST_F(Cli, MakesAMissingOutputFolderWithItsParents) {
  const CliRun run = RunCli(scratch.path(), {"--classic", "-q", "-o", "new/er", "doc.bin"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Lines(run.out).front(), (scratch / "new/er/doc.bin/Pic001.bmp").string());
  EXPECT_EQ(ReadFile(scratch / "new/er/doc.bin/Pic001.bmp"), kBmp);

  const CliRun dry = RunCli(scratch.path(), {"--classic", "-q", "-n", "-o", "dry/er", "doc.bin"});
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(Lines(dry.out).front(), (scratch / "dry/er/doc.bin/Pic001.bmp").string());
  EXPECT_FALSE(fs::exists(scratch / "dry"));

  for (const char* inAFile : {"doc.bin", "doc.bin/er"}) {
    const CliRun failed = RunCli(scratch.path(), {"-o", inAFile, "doc.bin", "missing.doc"});
    EXPECT_EQ(failed.status, 1) << inAFile;
    EXPECT_EQ(failed.out, "") << inAFile;
    EXPECT_EQ(failed.err,
              "Не удалось создать папку " + (scratch / inAFile).string() + ": это не папка\n");
  }
  EXPECT_EQ(ReadFile(scratch / "doc.bin"), kDocument);
}

// The system takes "jump/.." as the folder above the one jump links to, not as the folder that
// holds jump: the pictures go there, and the paths printed name them there.
TEST_F(Cli, TakesTheOutputFolderThroughLinksAsTheSystemDoes) {
  fs::create_directories(scratch / "real" / "deep");
  fs::create_directory_symlink(scratch / "real" / "deep", scratch / "jump");
  const CliRun run = RunCli(scratch.path(), {"--classic", "-q", "-o", "jump/..", "doc.bin"});
  EXPECT_EQ(run.status, 0) << run.err;
  const fs::path folder = fs::canonical(scratch / "real") / "doc.bin";
  EXPECT_EQ(Lines(run.out), (std::vector<std::string>{(folder / "Pic001.bmp").string(),
                                                      (folder / "Pic002.gif").string(),
                                                      (folder / "Pic003.wmf").string()}));
  EXPECT_EQ(ReadFile(folder / "Pic001.bmp"), kBmp);
  EXPECT_FALSE(fs::exists(scratch / "doc.bin.1"));
}

// A file name may hold a newline, which would split its printed paths in two; with -0 (as with
// find -print0) each path ends with a NUL instead.
TEST_F(Cli, EndsEachPathWithANulWhenAsked) {
  fs::copy_file(scratch / "doc.bin", scratch / "two\nlines.bin");
  for (const char* option : {"-0", "--null"}) {
    const CliRun run =
        RunCli(scratch.path(), {"--classic", "-q", option, "-o", "out", "two\nlines.bin"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, Out("two\nlines.bin/Pic001.bmp").string() + '\0' +
                           Out("two\nlines.bin/Pic002.gif").string() + '\0' +
                           Out("two\nlines.bin/Pic003.wmf").string() + '\0')
        << option;
    fs::remove_all(Out("two\nlines.bin"));
  }
}

struct UsageCase {
  std::vector<std::string> args;
  int status;
  const char* expectedOut;  // a line that stdout must hold ("" for none)
  const char* expectedErr;  // a line that stderr must hold ("" for none)
};

TEST(CliUsage, AnswersEachFormOfTheCommandLine) {
  ScratchDir scratch;
  const std::vector<UsageCase> cases = {
      {{"--version"}, 0, "kartolov-cli 1.5.0\n", ""},
      {{"--help"}, 0, "Usage: kartolov-cli [OPTION]... FILE...\n", ""},
      {{"-h"}, 0, "\n  -0, --null ", ""},
      {{"--he"}, 0, "\n      --max-output=SIZE\n", ""},
      {{"--help"}, 0, "\n      --report=FILE  write a DFXML report to FILE", ""},
      {{"--max-output", "1M", "missing.doc"}, 1, "", "Не удалось прочитать файл missing.doc"},
      {{"--max-output=0", "missing.doc"}, 1, "", "Не удалось прочитать файл missing.doc"},
      {{"-t", ".AVIF,jpg", "-r", "-n", "--min-size=1K", "missing.doc"},
       1,
       "",
       "Не удалось прочитать файл missing.doc"},
      {{"-qrnt.AVIF,jpg", "--min=1K", "--max-o=0", "--cl", "missing.doc"},
       1,
       "",
       "Не удалось прочитать файл missing.doc"},
  };
  for (const UsageCase& c : cases) {
    const CliRun run = RunCli(scratch.path(), c.args);
    const std::string name = c.args[0];
    EXPECT_EQ(run.status, c.status) << name;
    for (const auto& [text, expected] :
         {std::pair{run.out, c.expectedOut}, {run.err, c.expectedErr}}) {
      if (*expected == '\0') {
        EXPECT_EQ(text, "") << name;
      } else {
        EXPECT_NE(text.find(expected), std::string::npos) << name << ": " << text;
      }
    }
  }
}

// Bad usage is two lines on stderr, what was wrong and where to look, and nothing is analysed.
TEST(CliUsage, SaysWhatIsWrongInOneLineAndPointsToTheHelp) {
  ScratchDir scratch;
  WriteFile(scratch / "doc.bin", kDocument);
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, "no FILE given"},
      {{"-q"}, "no FILE given"},
      {{"--foo", "doc.bin"}, "unknown option '--foo'"},
      {{"doc.bin", "-o"}, "option '-o' needs a value"},
      {{"--m=1", "doc.bin"}, "option '--m' is ambiguous: '--min-size', '--max-output'"},
      {{"-t", "jpg,foo", "doc.bin"}, "unknown kind 'foo' for '-t'"},
      {{"--classic", "-d", "doc.bin"}, "'--classic' and '--deep' do not go together"},
  };
  for (const auto& [args, whyBad] : cases) {
    const CliRun run = RunCli(scratch.path(), args);
    EXPECT_EQ(run.status, 2) << whyBad;
    EXPECT_EQ(run.out, "") << whyBad;
    EXPECT_EQ(run.err, "kartolov-cli: " + whyBad + "\nTry 'kartolov-cli --help'.\n");
  }
  EXPECT_EQ(NamesIn(scratch.path()), (std::vector<std::string>{"doc.bin"}));
}

// The budget given reaches the analysis: the pictures past it are left out, in their order.
TEST_F(Cli, KeepsToTheOutputBudgetGiven) {
  const std::string budget = std::to_string(kBmp.size() + kGif.size());  // the WMF is left out
  const CliRun run =
      RunCli(scratch.path(), {"--classic", "-q", "--max-output", budget, "-o", "out", "doc.bin"});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(Lines(run.out), (std::vector<std::string>{Out("doc.bin/Pic001.bmp").string(),
                                                      Out("doc.bin/Pic002.gif").string()}));
  EXPECT_FALSE(fs::exists(Out("doc.bin/Pic003.wmf")));
}

// Deep mode writes each whole picture as its format measures it, of kinds the seven rows do not
// know, and none of the look-alikes that the seven rows take.
TEST_F(Cli, DeepModeWritesWholePicturesOnly) {
  const std::vector<Bytes> pictures = {Png(5, 4), Gif(3, 3), GreyTiff(6, 2), LosslessWebp(4, 4)};
  Bytes document = "head";
  for (const Bytes& picture : pictures) document += picture + "--";
  document += kBmp + kGif + "tail";  // a bitmap and a GIF too small to be real
  WriteFile(scratch / "deep.bin", document);
  const CliRun run = RunCli(scratch.path(), {"-q", "--deep", "-o", "out", "deep.bin"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Lines(run.out),
            (std::vector<std::string>{
                Out("deep.bin/Pic001.gif").string(), Out("deep.bin/Pic002.png").string(),
                Out("deep.bin/Pic003.tif").string(), Out("deep.bin/Pic004.webp").string()}));
  EXPECT_EQ(ReadFile(Out("deep.bin/Pic001.gif")), pictures[1]);
  EXPECT_EQ(ReadFile(Out("deep.bin/Pic002.png")), pictures[0]);
  EXPECT_EQ(ReadFile(Out("deep.bin/Pic003.tif")), pictures[2]);
  EXPECT_EQ(ReadFile(Out("deep.bin/Pic004.webp")), pictures[3]);
}

// The members of a .docx as a word processor writes them: its list of parts stored, its picture
// deflated.
Bytes DocxWithPicture(const Bytes& picture) {
  return deep::ZipOf({{"[Content_Types].xml", "<Types/>", 0}, {"word/media/image1.png", picture}});
}

// With no mode asked for, or -d or --deep as scripts written before ask, the run is deep mode's:
// the picture deflated in a .docx is found, and the look-alikes of kDocument that the window
// program's analysis writes are not. --classic runs the window program's.
TEST_F(Cli, RunsDeepModeUnlessAskedForTheClassicOne) {
  const Bytes png = Png(5, 4);
  WriteFile(scratch / "report.docx", DocxWithPicture(png));
  const std::vector<std::vector<std::string>> deepRuns = {{}, {"-d"}, {"--deep"}};
  for (std::size_t i = 0; i < deepRuns.size(); ++i) {
    std::vector<std::string> args = deepRuns[i];
    args.insert(args.end(), {"-q", "-o", "out", "report.docx", "doc.bin"});
    const CliRun run = RunCli(scratch.path(), args);
    const std::string folder = i == 0 ? "report.docx" : "report.docx." + std::to_string(i);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Lines(run.out), (std::vector<std::string>{Out(folder + "/Pic001.png").string()}))
        << testing::PrintToString(args);
    EXPECT_EQ(ReadFile(Out(folder + "/Pic001.png")), png);
  }
  EXPECT_FALSE(fs::exists(Out("doc.bin")));
  const CliRun classic = RunCli(scratch.path(), {"--classic", "-q", "-o", "out", "report.docx"});
  EXPECT_EQ(classic.status, 0) << classic.err;
  EXPECT_EQ(classic.out, "");
}

TEST(CliUsage, ReadsByteCountsWithTheirUnits) {
  constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();
  const std::vector<std::pair<const char*, std::optional<std::uint64_t>>> cases = {
      {"0", 0},
      {"1000", 1000},
      {"10K", 10240},
      {"3M", 3u << 20},
      {"2G", 2ull << 30},
      {"5T", 5ull << 40},
      {"0T", 0},
      {"18446744073709551615", kMost},
      {"16777215T", 16777215ull << 40},
      {"16777216T", std::nullopt},  // 2^64, one past the most
      {"18446744073709551616", std::nullopt},
      {"", std::nullopt},
      {"K", std::nullopt},
      {"10k", std::nullopt},
      {"10KB", std::nullopt},
      {"10KK", std::nullopt},
      {"1.5M", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const auto& [text, count] : cases) EXPECT_EQ(cli::ParseByteCount(text), count) << text;
}

TEST(CliUsage, TakesNamesThatLookLikeOptionsAfterDoubleDash) {
  ScratchDir scratch;
  WriteFile(scratch / "-q", kGif);
  const CliRun run = RunCli(scratch.path(), {"--classic", "-q", "--", "-q"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Lines(run.out),
            (std::vector<std::string>{
                (scratch / "-q.1" / "Pic001.gif").string()}));  // "-q" itself is taken
}

}  // namespace
}  // namespace kartolov::test
