// kartolov-cli stopped from outside while helper threads write large pictures: by Ctrl+C, a
// kill or a hangup, or by a reader that goes away. It ends at once, the way it was told to, and
// leaves only whole pictures under their names, no temporary file, and no empty folder.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "cli_support.h"

namespace kartolov::test {
namespace {

namespace fs = std::filesystem;
using std::chrono::steady_clock;

// Bitmaps of `count` × `size` bytes, each filled with its own letter, and the input holding them.
struct LargeInput {
  std::vector<Bytes> bitmaps;
  LargeInput(const fs::path& file, int count, std::uint32_t size) {
    std::ofstream out(file, std::ios::binary);
    for (int i = 0; i < count; ++i) {
      bitmaps.push_back(BmpOf(size, static_cast<char>('a' + i % 26)));
      out.write(bitmaps.back().data(), static_cast<std::streamsize>(size));
    }
  }
};

bool IsTemporary(const std::string& name) { return name.starts_with("."); }

// Waits until the folder holds an entry that `wanted` takes; false after ten seconds.
template <typename Wanted>
bool WaitForEntry(const fs::path& folder, Wanted wanted) {
  const auto giveUp = steady_clock::now() + std::chrono::seconds(10);
  while (steady_clock::now() < giveUp) {
    std::error_code error;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
      if (wanted(entry->path().filename().string())) return true;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

// What is left in folder: no temporary file, and each picture whole. Returns how many there are.
std::size_t ExpectOnlyWholePictures(const fs::path& folder, const std::vector<Bytes>& bitmaps) {
  std::size_t pictures = 0;
  if (!fs::exists(folder)) return 0;
  for (const std::string& name : NamesIn(folder)) {
    EXPECT_FALSE(IsTemporary(name)) << name << " left behind";
    if (IsTemporary(name)) continue;
    const std::size_t number = std::stoul(name.substr(3));  // PicNNN.bmp
    EXPECT_TRUE(number >= 1 && number <= bitmaps.size()) << name;
    if (number < 1 || number > bitmaps.size()) continue;
    const Bytes written = ReadFile(folder / name);
    // Sizes first: two 50 MiB texts would fill the log.
    EXPECT_EQ(written.size(), bitmaps[number - 1].size()) << name << " left partial";
    EXPECT_TRUE(written == bitmaps[number - 1]) << name;
    ++pictures;
  }
  return pictures;
}

enum class SignalAt { kFirstTemporaryFile, kFirstPicture };

struct SignalCase {
  int signal;
  SignalAt at;
};

// Six pictures of 50 MiB, written at the same time by helper threads: a signal as the first
// temporary file appears comes before any picture is whole and leaves no folder; one after the
// first picture leaves the pictures that are whole.
TEST(CliSignals, EndsByTheSignalLeavingOnlyWholePictures) {
  ScratchDir scratch;
  fs::create_directory(scratch / "out");
  const LargeInput input(scratch / "big.bin", 6, 50u << 20);
  const fs::path folder = scratch / "out" / "big.bin";
  const std::vector<SignalCase> cases = {
      {SIGINT, SignalAt::kFirstTemporaryFile}, {SIGTERM, SignalAt::kFirstTemporaryFile},
      {SIGHUP, SignalAt::kFirstTemporaryFile}, {SIGINT, SignalAt::kFirstPicture},
      {SIGTERM, SignalAt::kFirstPicture},      {SIGHUP, SignalAt::kFirstPicture},
  };
  for (const SignalCase& c : cases) {
    const bool early = c.at == SignalAt::kFirstTemporaryFile;
    SCOPED_TRACE(std::string(strsignal(c.signal)) +
                 (early ? ", first temporary file" : ", first picture"));
    CliChild cli(scratch.path(), {"-q", "-o", "out", "big.bin"});
    ASSERT_TRUE(WaitForEntry(
        folder, [early](const std::string& name) { return IsTemporary(name) == early; }));
    cli.Signal(c.signal);
    const ChildEnd end = cli.Wait();
    EXPECT_EQ(end.signal, c.signal) << "exit status " << end.exitStatus;
    EXPECT_EQ(cli.Err(), "");
    const std::size_t left = ExpectOnlyWholePictures(folder, input.bitmaps);
    if (early) {
      EXPECT_FALSE(fs::exists(folder)) << left << " pictures";
    } else {
      EXPECT_GE(left, 1u);
    }
    fs::remove_all(folder);
  }
}

// A reader that takes the first path and goes, as `head -1` does: the run stops at its next
// path, quietly, by SIGPIPE (or with status 1 when it was started with SIGPIPE ignored and the
// write failed instead), long before its hundred pictures are all written.
TEST(CliSignals, StopsQuietlySoonAfterTheReaderGoes) {
  ScratchDir scratch;
  fs::create_directory(scratch / "out");
  const LargeInput input(scratch / "big.bin", 100, 2u << 20);
  const fs::path folder = scratch / "out" / "big.bin";
  for (const bool ignoreBrokenPipe : {false, true}) {
    SCOPED_TRACE(ignoreBrokenPipe ? "SIGPIPE ignored" : "SIGPIPE as it comes");
    CliChild cli(scratch.path(), {"-o", "out", "big.bin"}, ignoreBrokenPipe ? SIGPIPE : 0);
    EXPECT_EQ(cli.ReadLine(), (folder / "Pic001.bmp").string());
    cli.CloseOutput();
    const ChildEnd end = cli.Wait();
    if (ignoreBrokenPipe) {
      EXPECT_EQ(end.exitStatus, 1) << "signal " << end.signal;
    } else {
      EXPECT_EQ(end.signal, SIGPIPE) << "exit status " << end.exitStatus;
    }
    // Only the status texts that came before the first path.
    EXPECT_EQ(Lines(cli.Err()), (std::vector<std::string>{
                                    "Файл: big.bin", "Идет анализ файла на наличие рисунков..."}));
    EXPECT_LT(ExpectOnlyWholePictures(folder, input.bitmaps), input.bitmaps.size());
    fs::remove_all(folder);
  }
}

// A signal ignored at start, as nohup ignores the hangup, stays ignored: the run goes on to its
// end as if it had never come.
TEST(CliSignals, LeavesASignalIgnoredAtStartIgnored) {
  ScratchDir scratch;
  fs::create_directory(scratch / "out");
  const LargeInput input(scratch / "big.bin", 100, 2u << 20);
  const fs::path folder = scratch / "out" / "big.bin";
  CliChild cli(scratch.path(), {"-q", "-o", "out", "big.bin"}, SIGHUP);
  ASSERT_TRUE(WaitForEntry(folder, IsTemporary));
  cli.Signal(SIGHUP);
  std::size_t listed = 0;
  while (cli.ReadLine()) ++listed;
  const ChildEnd end = cli.Wait();
  EXPECT_EQ(end.exitStatus, 0) << "signal " << end.signal;
  EXPECT_EQ(listed, input.bitmaps.size());
  EXPECT_EQ(ExpectOnlyWholePictures(folder, input.bitmaps), input.bitmaps.size());
}

}  // namespace
}  // namespace kartolov::test
