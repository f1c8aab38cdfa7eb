// What kartolov-cli prints, wherever its output goes: a failing or closed stdout, a pipe shared
// with another run, closed standard streams, a terminal shared with the progress bar.

#include <gtest/gtest.h>
#include <pty.h>

#include <set>

#include "cli_support.h"

namespace kartolov::test {
namespace {

namespace fs = std::filesystem;

// Bitmaps of the given sizes, each filled with its own letter, one after another.
std::vector<Bytes> Bitmaps(const std::vector<std::uint32_t>& sizes) {
  std::vector<Bytes> bitmaps;
  for (std::size_t i = 0; i < sizes.size(); ++i)
    bitmaps.push_back(BmpOf(sizes[i], static_cast<char>('a' + i % 26)));
  return bitmaps;
}

Bytes Joined(const std::vector<Bytes>& parts) {
  Bytes all;
  for (const Bytes& part : parts) all += part;
  return all;
}

// Each bitmap is its picture file in folder, whole, except those of missingFrom bytes or more.
void ExpectPictures(const fs::path& folder, const std::vector<Bytes>& bitmaps,
                    std::size_t missingFrom = SIZE_MAX) {
  for (std::size_t i = 0; i < bitmaps.size(); ++i) {
    const fs::path file = folder / PictureName(static_cast<std::int64_t>(i + 1), ".bmp");
    if (bitmaps[i].size() >= missingFrom) {
      EXPECT_FALSE(fs::exists(file)) << file;
      continue;
    }
    const Bytes written = ReadFile(file);
    // Sizes first: a picture with a stray text in it would otherwise fill the log.
    ASSERT_EQ(written.size(), bitmaps[i].size()) << file;
    EXPECT_TRUE(written == bitmaps[i]) << file;
  }
}

class CliOutput : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directory(scratch / "out"); }
  fs::path Folder() const { return scratch / "out" / "doc.bin"; }
  ScratchDir scratch;
};

struct FailingStdoutCase {
  std::vector<std::string> args;
  const char* redirection;
  int status;
  std::string err;  // all that stderr holds
};

// /dev/full fails every write: what is lost is said once, and the run fails. A stdout closed at
// start loses nothing that anyone could read. The pictures are written either way.
TEST_F(CliOutput, AFailingStdoutIsSaidOnceAndFailsTheRun) {
  const std::vector<Bytes> bitmaps = Bitmaps({100, 200, 300});
  WriteFile(scratch / "doc.bin", Joined(bitmaps));
  const std::vector<std::string> analysis = {"--classic", "-q", "-o", "out", "doc.bin"};
  const std::vector<FailingStdoutCase> cases = {
      {analysis, ">/dev/full", 1,
       "kartolov-cli: не удалось вывести список рисунков: на диске нет места\n"},
      {{"--version"},
       ">/dev/full",
       1,
       "kartolov-cli: не удалось вывести номер версии: на диске нет места\n"},
      {analysis, ">&-", 0, ""},
  };
  for (const FailingStdoutCase& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.redirection);
    const CliRun run = RunCli(scratch.path(), c.args, "", "/dev/null", c.redirection);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, c.err);
    if (c.args == analysis) ExpectPictures(Folder(), bitmaps);
    fs::remove_all(Folder());
  }
}

// Two runs print into one pipe at the same time: each line is one run's whole path.
TEST_F(CliOutput, RunsSharingAPipeNeverMixTheirLines) {
  Bytes data;
  const Bytes gif = Bytes("GIF89a", 6) + "pixels" + Bytes("\x00\x3B", 2);
  for (int i = 0; i < 3000; ++i) data += gif;
  WriteFile(scratch / "doc.bin", data);
  fs::create_directory(scratch / "other");
  const std::string cli = "'" KARTOLOV_CLI "' --classic -q -o ";
  const std::string command = "cd '" + scratch.path().string() + "' && { " + cli +
                              "out doc.bin & " + cli +
                              "other doc.bin; wait; } </dev/null | cat >lines";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::set<std::string> expected;
  for (const char* root : {"out", "other"})
    for (int i = 1; i <= 3000; ++i)
      expected.insert((scratch / root / "doc.bin" / PictureName(i, ".gif")).string());
  const std::vector<std::string> lines = Lines(ReadFile(scratch / "lines"));
  EXPECT_EQ(lines.size(), expected.size());
  std::size_t mixed = 0;
  for (const std::string& line : lines) mixed += expected.count(line) == 0 ? 1 : 0;
  EXPECT_EQ(mixed, 0u) << "lines that are no whole path";
}

// A standard stream closed at start must not become a picture file that then receives the paths
// or an error text. Helper threads write several pictures at a time: the first is short, so that
// its path comes while longer ones are written, and the second is over the file size limit, so
// that its error text comes while the next ones are. Whether a picture holds the stream's number
// at that moment depends on the threads: each case runs three times.
TEST_F(CliOutput, ClosedStandardStreamsNeverWriteIntoAPicture) {
  constexpr std::uint32_t kLimit = 3u << 19;  // ulimit -f counts blocks of 512 bytes
  std::vector<std::uint32_t> sizes = {PictureWrites::kHandOverFrom + 1000, kLimit + 1};
  for (std::uint32_t i = 0; i < 22; ++i) sizes.push_back((1u << 20) + i * 4099);
  const std::vector<Bytes> bitmaps = Bitmaps(sizes);
  WriteFile(scratch / "doc.bin", Joined(bitmaps));
  const std::string limit = "ulimit -f " + std::to_string(kLimit / 512);
  // The output folder and its parent are held open while pictures are written, and take the
  // lowest numbers free: with all three streams closed, the first picture gets descriptor 2.
  for (const char* closed : {">&-", "2>&-", "<&- >&- 2>&-"}) {
    SCOPED_TRACE(closed);
    for (int run = 0; run < 3; ++run) {
      EXPECT_EQ(
          RunCli(scratch.path(), {"--classic", "-o", "out", "doc.bin"}, limit, "/dev/null", closed)
              .status,
          1)
          << closed;
      ExpectPictures(Folder(), bitmaps, kLimit);
      fs::remove_all(Folder());
    }
  }
}

// What a terminal shows after text: each line as it stands once carriage returns, erasing to the
// end of the line (ESC [ K) and overwriting are done.
std::vector<std::string> Screen(const std::string& text) {
  std::vector<std::string> lines(1);
  std::size_t column = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::string& line = lines.back();
    if (text[i] == '\r') {
      column = 0;
    } else if (text[i] == '\n') {
      lines.emplace_back();
      column = 0;
    } else if (text.compare(i, 3, "\033[K") == 0) {
      line.resize(std::min(line.size(), column));
      i += 2;
    } else {
      if (line.size() <= column) line.resize(column + 1, ' ');
      line[column++] = text[i];
    }
  }
  if (lines.back().empty()) lines.pop_back();
  return lines;
}

// Runs the command line with stdout and stderr on one terminal; returns all it showed there.
std::string RunOnATerminal(const fs::path& cwd, const std::vector<std::string>& args) {
  int terminal = -1, program = -1;
  if (::openpty(&terminal, &program, nullptr, nullptr, nullptr) != 0) return "no pty";
  ::fcntl(terminal, F_SETFD, FD_CLOEXEC);
  const pid_t child = StartCli(cwd, args, program, program);
  ::close(program);
  std::string shown;
  char buffer[4096];
  // Read until the program's side is closed, which a terminal reports as EIO.
  for (ssize_t n; (n = ::read(terminal, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR);)
    if (n > 0) shown.append(buffer, static_cast<std::size_t>(n));
  ::close(terminal);
  EXPECT_EQ(WaitForChild(child).exitStatus, 0);
  return shown;
}

// On one terminal the progress bar of a large input is taken off before each path, which then
// has its line to itself, and once the analysis is over.
TEST_F(CliOutput, APathOnTheProgressBarsTerminalHasItsOwnLine) {
  Bytes data(72u << 20, '\0');
  // A BMP signature every 4 KiB that is no picture (its reserved bytes are not zero), so that
  // the display gets its turns all along; three pictures among them.
  for (std::size_t at = 0; at < data.size(); at += 4096) data.replace(at, 10, "BM\1\1\1\1\1\1\1\1");
  for (const std::size_t mib : {10, 30, 60}) data.replace((mib << 20) + 100, 100, BmpOf(100));
  WriteFile(scratch / "doc.bin", data);
  const std::string shown =
      RunOnATerminal(scratch.path(), {"--classic", "-q", "-o", "out", "doc.bin"});
  EXPECT_NE(shown.find("%"), std::string::npos) << "no progress bar shown";
  EXPECT_EQ(Screen(shown), (std::vector<std::string>{(Folder() / "Pic001.bmp").string(),
                                                     (Folder() / "Pic002.bmp").string(),
                                                     (Folder() / "Pic003.bmp").string()}));
}

}  // namespace
}  // namespace kartolov::test
