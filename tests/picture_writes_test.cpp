// Large pictures written by helper threads: the same files, names, reports and order as when
// every picture is written at once, whatever order the helpers finish in.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "test_support.h"

namespace kartolov::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::uint32_t kLarge = PictureWrites::kHandOverFrom;

// Large and small bitmaps in turn, then a GIF row, so that handed-over and direct writes mix.
Bytes MixedInput() {
  Bytes data;
  for (std::uint32_t i = 0; i < 6; ++i) {
    data += BmpOf(kLarge + 4096 * i, static_cast<char>('a' + i));
    data += BmpOf(100 + i, 'x');
  }
  return data + Bytes("GIF89a", 6) + Bytes(kLarge, 'g') + Bytes("\x00\x3B", 2) + "tail";
}

// Records, with each file reported written, whether it then stood whole on disk.
class CheckingDisplay : public RecordingDisplay {
 public:
  std::vector<std::uintmax_t> sizesWhenReported;
  void PictureFileDone(const fs::path& file, std::error_code error) override {
    RecordingDisplay::PictureFileDone(file, error);
    if (!error) sizesWhenReported.push_back(fs::file_size(file));
  }
};

struct Outcome {
  AnalysisOutcome outcome;
  CheckingDisplay display;
  std::vector<std::pair<std::string, Bytes>> files;  // what the output folder held afterwards
  std::vector<std::uintmax_t> sizesOnDisk;           // of the files reported written, in order
};

// Every third picture fails, chosen by its name since helpers take pictures in any order; the
// earlier a large picture, the longer its write takes, so helpers finish out of order.
std::error_code SlowAndSometimesFailing(OutputFolder& folder, const std::string& name,
                                        ByteView bytes) {
  const int number = std::stoi(name.substr(3));
  if (bytes.size() >= kLarge) std::this_thread::sleep_for((20 - number) * 1ms);
  if (number % 3 == 0) return std::make_error_code(std::errc::no_space_on_device);
  return WritePictureFile(folder, name, bytes);
}

Outcome Analyze(const fs::path& input, const fs::path& root, unsigned threads, int stopAfterPumps) {
  Outcome run;
  AnalysisOptions options;
  options.HelperThreads = threads;
  AnalysisState state(options);
  state.Numbering.WritePicture = SlowAndSometimesFailing;
  run.display.stopAfterPumps = stopAfterPumps;
  run.outcome = AnalyzeFile(state, run.display, input, root);
  for (const std::string& name : NamesIn(state.OutDir))
    run.files.emplace_back(name, ReadFile(state.OutDir / name));
  for (const fs::path& file : run.display.written) run.sizesOnDisk.push_back(fs::file_size(file));
  fs::remove_all(state.OutDir);
  return run;
}

bool IsPrefix(const std::vector<fs::path>& part, const std::vector<fs::path>& whole) {
  return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

class HelperThreads : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    WriteFile(scratch / "mixed.bin", MixedInput());
    fs::create_directory(scratch / "out");
  }
  ScratchDir scratch;
};

TEST_P(HelperThreads, GiveWhatDirectWritesGive) {
  const int stopAfterPumps = GetParam();
  const Outcome direct = Analyze(scratch / "mixed.bin", scratch / "out", 0, stopAfterPumps);
  ASSERT_FALSE(direct.files.empty());
  for (const unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    const Outcome helped = Analyze(scratch / "mixed.bin", scratch / "out", threads, stopAfterPumps);
    EXPECT_EQ(helped.outcome, direct.outcome);
    EXPECT_EQ(helped.display.calls, direct.display.calls);
    if (stopAfterPumps < 0) {
      EXPECT_EQ(helped.display.written, direct.display.written);
      EXPECT_EQ(helped.display.failed, direct.display.failed);
    } else {
      // Pictures still being written at the stop are finished but no longer reported.
      EXPECT_TRUE(IsPrefix(helped.display.written, direct.display.written));
      EXPECT_TRUE(IsPrefix(helped.display.failed, direct.display.failed));
    }
    EXPECT_EQ(helped.display.sizesWhenReported, helped.sizesOnDisk);
    EXPECT_EQ(helped.files, direct.files);
  }
}

// -1: the whole analysis, with one picture in three failing. 9: a stop in the bitmap row, while
// large pictures are still being written: they end whole, and the display hears of nothing after
// the pump that said stop.
INSTANTIATE_TEST_SUITE_P(WholeAndStopped, HelperThreads, ::testing::Values(-1, 9));

}  // namespace
}  // namespace kartolov::test
