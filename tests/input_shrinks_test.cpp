// An input that shrinks while it is analysed: the command line's way of ending must say so and
// leave no partial picture behind. Each case runs in a child process, since it may end there.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "analysis.h"
#include "console.h"

namespace kartolov {
namespace {

namespace fs = std::filesystem;

constexpr const char* kShrankMessage = "input shrank\n";

// Prints the status texts and cuts the input to `keep` bytes at the given PumpEvents call.
class ShrinkingDisplay final : public SilentDisplay {
 public:
  ShrinkingDisplay(fs::path input, int cutAtCall, std::size_t keep)
      : input_(std::move(input)), cutAtCall_(cutAtCall), keep_(keep) {}
  void ShowStatus(std::string_view text) override {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
  }
  bool Pump() override {
    if (++calls_ == cutAtCall_) fs::resize_file(input_, keep_);
    return true;
  }

 private:
  fs::path input_;
  int cutAtCall_;
  std::size_t keep_;
  int calls_ = 0;
};

struct ChildResult {
  int exitStatus = -1;  // -1: ended by a signal
  std::string stderrText;
};

// Runs one analysis in a child with the command line's fault handler; the child exits 1 when the
// analysis did not finish cleanly, as the command line does.
ChildResult AnalyzeInChild(const fs::path& input, const fs::path& outputRoot, int cutAtCall,
                           std::size_t keep, unsigned helperThreads = 0) {
  int pipeEnds[2];
  EXPECT_EQ(::pipe(pipeEnds), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(pipeEnds[1], STDERR_FILENO);
    ::close(pipeEnds[0]);
    AnalysisState state;
    state.HelperThreads = helperThreads;
    ShrinkingDisplay display(input, cutAtCall, keep);
    cli::EndCleanlyOnInputFault(kShrankMessage, &state.OutDir, &state.Writes);
    const AnalysisOutcome outcome = AnalyzeFile(state, display, input, outputRoot);
    std::fflush(stderr);
    ::_exit(outcome == AnalysisOutcome::kFinished ? 0 : 1);
  }
  ::close(pipeEnds[1]);
  ChildResult result;
  char buffer[512];
  for (ssize_t n; (n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
    result.stderrText.append(buffer, static_cast<std::size_t>(n));
  ::close(pipeEnds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  return result;
}

// A bitmap of `size` bytes whose pixels are zeros: nothing in it is a candidate of any row.
std::vector<std::uint8_t> Bitmap(std::uint32_t size) {
  std::vector<std::uint8_t> bmp(size, 0);
  bmp[0] = 'B';
  bmp[1] = 'M';
  for (int i = 0; i < 4; ++i) bmp[2 + i] = static_cast<std::uint8_t>(size >> (8 * i));
  return bmp;
}

void Place(std::vector<std::uint8_t>& data, std::size_t at, const std::vector<std::uint8_t>& what) {
  std::copy(what.begin(), what.end(), data.begin() + static_cast<std::ptrdiff_t>(at));
}

class InputShrinks : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("kartolov-shrink-" + std::to_string(::getpid()));
    fs::create_directories(root_ / "out");
    page_ = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path Write(const std::vector<std::uint8_t>& data) {
    const fs::path input = root_ / "input.bin";
    std::ofstream(input, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()),
               static_cast<std::streamsize>(data.size()));
    return input;
  }

  // The files left in the output folders, with their sizes.
  std::vector<std::pair<std::string, std::uintmax_t>> Left() const {
    std::vector<std::pair<std::string, std::uintmax_t>> files;
    for (const auto& entry : fs::recursive_directory_iterator(root_ / "out"))
      if (entry.is_regular_file()) files.emplace_back(entry.path().filename(), entry.file_size());
    return files;
  }

  fs::path root_;
  std::size_t page_ = 4096;
};

// Row 1's first candidate fails its test; the input is cut to one page when it ends, so the
// bitmap that straddles the cut can no longer be read whole.
TEST_F(InputShrinks, PictureAcrossTheCutIsReportedAndNotLeftBehind) {
  std::vector<std::uint8_t> data(3 * page_, 0x20);
  Place(data, 0, {'B', 'M', 1, 1, 1, 1, 1, 1, 1, 1});  // reserved bytes not zero: no picture
  Place(data, page_ - 100, Bitmap(500));
  const fs::path input = Write(data);
  // PumpEvents call 1 comes before the input is read, call 2 after the first candidate.
  const ChildResult result = AnalyzeInChild(input, root_ / "out", 2, page_);
  EXPECT_EQ(result.exitStatus, 1) << result.stderrText;
  EXPECT_NE(result.stderrText.find("входной файл стал короче во время анализа"), std::string::npos)
      << result.stderrText;
  EXPECT_TRUE(Left().empty()) << Left().front().first << " " << Left().front().second;
}

// A candidate behind the cut: the search itself meets the vanished page, and the fault handler
// ends the program with its message, removing the empty folder.
TEST_F(InputShrinks, CandidateBehindTheCutEndsWithTheMessage) {
  std::vector<std::uint8_t> data(4 * page_, 0x20);
  Place(data, 0, {'B', 'M', 1, 1, 1, 1, 1, 1, 1, 1});
  Place(data, 3 * page_, Bitmap(64));
  const fs::path input = Write(data);
  const ChildResult result = AnalyzeInChild(input, root_ / "out", 2, page_);
  EXPECT_EQ(result.exitStatus, 1) << result.stderrText;
  EXPECT_NE(result.stderrText.find(kShrankMessage), std::string::npos) << result.stderrText;
  EXPECT_TRUE(Left().empty());
  EXPECT_TRUE(fs::is_empty(root_ / "out"));
}

// A large picture goes to a helper thread, and the input is cut while it may still be written:
// whether the fault on the next candidate comes before, during or after that write, the program
// ends with its message and leaves the picture whole or not at all.
TEST_F(InputShrinks, PictureOnAHelperThreadIsNotLeftPartial) {
  const std::size_t large = PictureWrites::kHandOverFrom + page_;
  std::vector<std::uint8_t> data(large + 4 * page_, 0x20);
  Place(data, 0, Bitmap(static_cast<std::uint32_t>(large)));
  Place(data, large + 2 * page_, Bitmap(64));
  const fs::path input = Write(data);
  // The fault meets the write at a different point each time: twenty tries.
  for (int run = 0; run < 20; ++run) {
    const ChildResult result = AnalyzeInChild(input, root_ / "out", 2, page_, 4);
    EXPECT_EQ(result.exitStatus, 1) << result.stderrText;
    EXPECT_NE(result.stderrText.find(kShrankMessage), std::string::npos) << result.stderrText;
    // A helper that wrote the picture before the cut leaves it whole, which is no harm.
    for (const auto& [name, size] : Left()) EXPECT_EQ(size, large) << name << " left partial";
    fs::remove_all(root_ / "out");
    fs::create_directories(root_ / "out");
    Write(data);
  }
}

// The same input left alone gives its pictures as usual.
TEST_F(InputShrinks, UnchangedInputIsAnalysedWhole) {
  std::vector<std::uint8_t> data(3 * page_, 0x20);
  Place(data, page_ - 100, Bitmap(500));
  const fs::path input = Write(data);
  const ChildResult result = AnalyzeInChild(input, root_ / "out", 0, 0);
  EXPECT_EQ(result.exitStatus, 0) << result.stderrText;
  const auto left = Left();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0], (std::pair<std::string, std::uintmax_t>("Pic001.bmp", 500)));
}

}  // namespace
}  // namespace kartolov
