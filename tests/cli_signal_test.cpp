// kartolov-cli stopped from outside while helper threads write large pictures: by Ctrl+C, a
// kill or a hangup, or by a reader that goes away. It ends at once, the way it was told to, and
// leaves only whole pictures under their names, no temporary file, and no empty folder.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "cli_support.h"
#include "stop_support.h"

namespace kartolov::test {
namespace {

namespace fs = std::filesystem;

struct SignalCase {
  int signal;
  StopAt at;
};

// Six pictures of 50 MiB, written at the same time by helper threads: a signal as the first
// picture is begun comes before any picture is whole and leaves no folder; one after the
// first picture leaves the pictures that are whole.
TEST(CliSignals, EndsByTheSignalLeavingOnlyWholePictures) {
  ScratchDir scratch;
  fs::create_directory(scratch / "out");
  const LargeInput input(scratch / "big.bin", 6, 50u << 20);
  const fs::path folder = scratch / "out" / "big.bin";
  const std::vector<SignalCase> cases = {
      {SIGINT, StopAt::kFirstPictureBegun}, {SIGTERM, StopAt::kFirstPictureBegun},
      {SIGHUP, StopAt::kFirstPictureBegun}, {SIGINT, StopAt::kFirstPicture},
      {SIGTERM, StopAt::kFirstPicture},     {SIGHUP, StopAt::kFirstPicture},
  };
  for (const SignalCase& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.signal)) + " " + Describe(c.at));
    CliChild cli(scratch.path(), {"--classic", "-q", "-o", "out", "big.bin"});
    ASSERT_TRUE(WaitUntil(folder, c.at, cli.Pid()));
    cli.Signal(c.signal);
    const ChildEnd end = cli.Wait();
    EXPECT_EQ(end.signal, c.signal) << "exit status " << end.exitStatus;
    EXPECT_EQ(cli.Err(), "");
    const std::size_t left = ExpectOnlyWholePictures(folder, input.bitmaps);
    if (c.at == StopAt::kFirstPictureBegun) {
      EXPECT_FALSE(fs::exists(folder)) << left << " pictures";
    } else {
      EXPECT_GE(left, 1u);
    }
    fs::remove_all(folder);
  }
}

// Whether the file system of folder makes files with no name (O_TMPFILE), as the command line
// then writes its pictures.
bool MakesUnnamedFiles(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
  return fd >= 0;
}

// A kill that no program can catch still leaves no partial file under a picture's name: each
// picture gets its name only once whole. Only temporary files may stay, and none at all where
// the pictures are written as unnamed files.
TEST(CliSignals, AKillLeavesNoPartialFileUnderAPicturesName) {
  ScratchDir scratch;
  fs::create_directory(scratch / "out");
  const LargeInput input(scratch / "big.bin", 6, 50u << 20);
  const fs::path folder = scratch / "out" / "big.bin";
  const bool unnamed = MakesUnnamedFiles(scratch / "out");
  for (const StopAt at : {StopAt::kFirstPictureBegun, StopAt::kFirstPicture}) {
    SCOPED_TRACE(Describe(at));
    CliChild cli(scratch.path(), {"--classic", "-q", "-o", "out", "big.bin"});
    ASSERT_TRUE(WaitUntil(folder, at, cli.Pid()));
    cli.Signal(SIGKILL);
    EXPECT_EQ(cli.Wait().signal, SIGKILL);
    for (const std::string& name : NamesIn(folder)) {
      EXPECT_FALSE(unnamed && IsTemporary(name)) << name << " left by the kill";
      if (IsTemporary(name)) continue;
      const std::size_t number = std::stoul(name.substr(3));  // PicNNN.bmp
      ASSERT_TRUE(number >= 1 && number <= input.bitmaps.size()) << name;
      const Bytes written = ReadFile(folder / name);
      EXPECT_EQ(written.size(), input.bitmaps[number - 1].size()) << name << " left partial";
      EXPECT_TRUE(written == input.bitmaps[number - 1]) << name;
    }
    fs::remove_all(folder);
  }
}

// A reader that takes the first path and goes, as `head -1` does: the run stops at its next
// path, quietly, by SIGPIPE (or with status 1 when it was started with SIGPIPE ignored and the
// write failed instead). Large pictures are being written meanwhile, and two hundred more files
// wait to be analysed, of which the run gets no further than a pipe's buffer of paths ahead of a
// reader that stopped reading, however late that reader goes.
TEST(CliSignals, StopsQuietlySoonAfterTheReaderGoes) {
  constexpr std::size_t kSmallFiles = 200;
  ScratchDir scratch;
  fs::create_directory(scratch / "out");
  const LargeInput input(scratch / "big.bin", 40, 2u << 20);
  Bytes gifs;
  for (int i = 0; i < 50; ++i) gifs += Bytes("GIF89a", 6) + "pixels" + Bytes("\x00\x3B", 2);
  WriteFile(scratch / "small.bin", gifs);
  std::vector<std::string> args = {"--classic", "-q", "-o", "out", "big.bin"};
  args.insert(args.end(), kSmallFiles, "small.bin");
  const fs::path folder = scratch / "out" / "big.bin";
  for (const bool ignoreBrokenPipe : {false, true}) {
    SCOPED_TRACE(ignoreBrokenPipe ? "SIGPIPE ignored" : "SIGPIPE as it comes");
    CliChild cli(scratch.path(), args, ignoreBrokenPipe ? SIGPIPE : 0);
    EXPECT_EQ(cli.ReadLine(), (folder / "Pic001.bmp").string());
    cli.CloseOutput();
    const ChildEnd end = cli.Wait();
    if (ignoreBrokenPipe) {
      EXPECT_EQ(end.exitStatus, 1) << "signal " << end.signal;
    } else {
      EXPECT_EQ(end.signal, SIGPIPE) << "exit status " << end.exitStatus;
    }
    EXPECT_EQ(cli.Err(), "");
    ExpectOnlyWholePictures(folder, input.bitmaps);
    EXPECT_LT(NamesIn(scratch / "out").size(), 1 + kSmallFiles) << "folders made";
    fs::remove_all(scratch / "out");
    fs::create_directory(scratch / "out");
  }
}

// A signal ignored at start, as nohup ignores the hangup, stays ignored: the run goes on to its
// end as if it had never come.
TEST(CliSignals, LeavesASignalIgnoredAtStartIgnored) {
  ScratchDir scratch;
  fs::create_directory(scratch / "out");
  const LargeInput input(scratch / "big.bin", 100, 2u << 20);
  const fs::path folder = scratch / "out" / "big.bin";
  CliChild cli(scratch.path(), {"--classic", "-q", "-o", "out", "big.bin"}, SIGHUP);
  ASSERT_TRUE(WaitUntil(folder, StopAt::kFirstPictureBegun, cli.Pid()));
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
