// Inputs that are not plain files: a FIFO or pipe, standard input, a file whose size reads as 0,
// a disk, and what holds no bytes at all (a socket, a character device). Each is analysed, or
// refused at once; none may make the analysis wait for ever.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <thread>

#include "test_support.h"
#include "texts.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#endif

namespace kartolov::test {
namespace {

namespace fs = std::filesystem;

// Larger than a pipe holds at once, so that it is read in many parts.
const Bytes kDocument =
    "head" + BmpOf(42) + "middle" + kTinyGif + Bytes(300000, ' ') + BmpOf(90000);
const std::map<std::string, Bytes> kDocumentPictures{
    {"Pic001.bmp", BmpOf(42)}, {"Pic002.bmp", BmpOf(90000)}, {"Pic003.gif", kTinyGif}};

// Every file in a folder with its bytes; none when there is no such folder.
std::map<std::string, Bytes> PicturesIn(const fs::path& folder) {
  std::map<std::string, Bytes> pictures;
  if (!fs::is_directory(folder)) return pictures;
  for (const std::string& name : NamesIn(folder)) pictures[name] = ReadFile(folder / name);
  return pictures;
}

std::string NotAFile(const fs::path& input) {
  return "Не удалось прочитать файл " + PathText(input) + ": это не обычный файл";
}

#ifndef _WIN32

// What an analysis in a child process ended with.
struct ChildAnalysis {
  int outcome = -1;  // -1: the child did not end by itself (it hung, or a signal ended it)
  fs::path outDir;
  std::string status;
};

void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string ReadAll(int fd) {
  std::string all;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) all.append(buffer, n);
  return all;
}

// Analyses input in a child process that a timer ends after ten seconds, so that an input that
// makes the analysis wait fails the test instead of hanging it. setUp runs in the child first;
// the thread it gives back (a writer, say) is joined after the analysis.
ChildAnalysis AnalyzeInChild(const fs::path& input, const fs::path& root,
                             const std::function<std::thread()>& setUp = {}) {
  int fds[2];
  if (::pipe(fds) != 0) ADD_FAILURE() << "pipe: " << std::strerror(errno);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    ::alarm(10);
    std::thread helper = setUp ? setUp() : std::thread();
    AnalysisState state;
    RecordingDisplay display;
    const AnalysisOutcome outcome = AnalyzeFile(state, display, input, root);
    if (helper.joinable()) helper.join();
    WriteAll(fds[1], std::to_string(static_cast<int>(outcome)) + "\n" + state.OutDir.string() +
                         "\n" + LastStatus(display));
    ::_exit(0);
  }
  ::close(fds[1]);
  const std::string report = ReadAll(fds[0]);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ChildAnalysis run;
  const std::size_t first = report.find('\n'), second = report.find('\n', first + 1);
  if (!WIFEXITED(status) || second == std::string::npos) return run;
  run.outcome = std::stoi(report.substr(0, first));
  run.outDir = report.substr(first + 1, second - first - 1);
  run.status = report.substr(second + 1);
  return run;
}

constexpr int kFinished = static_cast<int>(AnalysisOutcome::kFinished);
constexpr int kInputFailed = static_cast<int>(AnalysisOutcome::kInputFailed);

// Opens the FIFO for writing before the analysis begins, then writes bytes into it from a thread
// and closes it, which the analysis reads as the end. The writer's open needs a reader already
// there: one that never reads holds the FIFO open until the child ends.
std::function<std::thread()> WriterInto(const fs::path& fifo, const Bytes& bytes) {
  return [fifo, bytes] {
    [[maybe_unused]] const int idleReader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    return std::thread([fd, bytes] {
      WriteAll(fd, bytes);
      ::close(fd);
    });
  };
}

TEST(StreamInputs, AreReadToTheirEnd) {
  struct Case {
    const char* what;
    const char* input;
    bool fifo;  // the input is a FIFO made in the scratch folder under that name
    const char* folder;
    Bytes written;  // what the writer gives, or nothing when there is no writer
  };
  const Case cases[] = {
      {"a FIFO with a writer", "pipe.bin", true, "pipe.bin", kDocument},
      {"a FIFO no one writes to, which reads as empty", "lonely.bin", true, "lonely.bin", ""},
      {"standard input from a pipe", "-", false, "stdin", kDocument},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Folders f;
    const fs::path input = c.fifo ? f.in / c.input : fs::path(c.input);
    std::function<std::thread()> setUp;
    if (c.fifo) {
      ASSERT_EQ(::mkfifo(input.c_str(), 0600), 0) << std::strerror(errno);
      if (!c.written.empty()) setUp = WriterInto(input, c.written);
    } else {
      setUp = [bytes = c.written] {
        int ends[2];
        if (::pipe(ends) != 0 || ::dup2(ends[0], STDIN_FILENO) < 0) std::abort();
        ::close(ends[0]);
        return std::thread([bytes, end = ends[1]] {
          WriteAll(end, bytes);
          ::close(end);
        });
      };
    }
    const ChildAnalysis run = AnalyzeInChild(input, f.root, setUp);
    EXPECT_EQ(run.outcome, kFinished) << run.status;
    if (run.outcome != kFinished) continue;
    EXPECT_EQ(run.outDir, f.root / c.folder);
    if (c.written.empty()) {
      EXPECT_EQ(run.status, texts::kRussian.nothingFound);
      EXPECT_TRUE(NamesIn(f.root).empty());
    } else {
      EXPECT_EQ(run.status, PathText(f.root / c.folder));
      EXPECT_EQ(PicturesIn(run.outDir), kDocumentPictures);
    }
  }
}

// A regular file whose size reads as 0 but that gives bytes when read: the kernel's files of a
// process, here the environment of one whose variables hold a GIF between them.
TEST(StreamInputs, AFileWhoseSizeReadsAsZeroIsReadToItsEnd) {
  Folders f;
  char name[] = "sleep", seconds[] = "30", gifStart[] = "K=GIF89a--", gifEnd[] = ";x";
  char* argv[] = {name, seconds, nullptr};
  char* env[] = {gifStart, gifEnd, nullptr};
  pid_t sleeper = 0;
  ASSERT_EQ(::posix_spawnp(&sleeper, "sleep", nullptr, nullptr, argv, env), 0);
  const fs::path input = "/proc/" + std::to_string(sleeper) + "/environ";
  struct stat info {};
  ASSERT_EQ(::stat(input.c_str(), &info), 0);
  ASSERT_EQ(info.st_size, 0);
  const ChildAnalysis run = AnalyzeInChild(input, f.root);
  ::kill(sleeper, SIGKILL);
  ::waitpid(sleeper, nullptr, 0);
  ASSERT_EQ(run.outcome, kFinished) << run.status;
  EXPECT_EQ(PicturesIn(run.outDir),
            (std::map<std::string, Bytes>{{"Pic001.gif", Bytes("GIF89a--\0;", 10)}}));
}

TEST(StreamInputs, WhatHoldsNoBytesIsRefusedAtOnce) {
  Folders f;
  const fs::path socketPath = f.in / "socket";
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socketPath.native().size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socketPath.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
      << std::strerror(errno);
  ASSERT_EQ(::listen(listener, 1), 0);
  for (const fs::path& input : {socketPath, fs::path("/dev/null")}) {
    SCOPED_TRACE(input);
    const ChildAnalysis run = AnalyzeInChild(input, f.root);
    EXPECT_EQ(run.outcome, kInputFailed);
    EXPECT_EQ(run.status, NotAFile(input));
    EXPECT_TRUE(NamesIn(f.root).empty());
  }
  ::close(listener);
}

// The output of a shell command, and whether it ended with status 0.
bool RunShell(const std::string& command, std::string& output) {
  std::FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return false;
  output = ReadAll(::fileno(pipe));
  return ::pclose(pipe) == 0;
}

// A disk is analysed as a file of its size; a loop device over an image stands in for one.
TEST(StreamInputs, ABlockDeviceIsAnalysedLikeAFile) {
  Folders f;
  const fs::path image = f.in / "card.img";
  Bytes data = kDocument;
  data.resize((data.size() / 65536 + 1) * 65536, '\0');  // a whole number of sectors
  WriteFile(image, data);
  std::string device;
  if (!RunShell("losetup --find --show '" + image.string() + "'", device))
    KARTOLOV_CANNOT_SET_UP("no loop device to be had (losetup needs root and /dev/loop-control): " +
                           device);
  device.erase(device.find_last_not_of('\n') + 1);
  const ChildAnalysis run = AnalyzeInChild(device, f.root);
  std::string detached;
  EXPECT_TRUE(RunShell("losetup -d '" + device + "'", detached)) << detached;
  ASSERT_EQ(run.outcome, kFinished) << run.status;
  EXPECT_EQ(run.outDir, f.root / fs::path(device).filename());
  EXPECT_EQ(PicturesIn(run.outDir), kDocumentPictures);
}

#else

// A named pipe, the Windows form of a FIFO: read to its end once the writer closes it.
TEST(StreamInputs, ANamedPipeIsReadToItsEnd) {
  Folders f;
  const std::wstring name = L"\\\\.\\pipe\\kartolov-test-" + std::to_wstring(GetCurrentProcessId());
  HANDLE server = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE, 1, 1 << 16,
                                   1 << 16, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE) << GetLastError();
  std::thread writer([server] {
    if (ConnectNamedPipe(server, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED) {
      DWORD written = 0;
      ::WriteFile(server, kDocument.data(), static_cast<DWORD>(kDocument.size()), &written,
                  nullptr);
      FlushFileBuffers(server);
    }
    CloseHandle(server);
  });
  AnalysisState state;
  RecordingDisplay display;
  const AnalysisOutcome outcome = AnalyzeFile(state, display, name, f.root);
  writer.join();
  ASSERT_EQ(outcome, AnalysisOutcome::kFinished) << LastStatus(display);
  EXPECT_EQ(PicturesIn(state.OutDir), kDocumentPictures);
}

TEST(StreamInputs, ADeviceIsRefusedAtOnce) {
  Folders f;
  const fs::path input = L"\\\\.\\NUL";
  AnalysisState state;
  RecordingDisplay display;
  EXPECT_EQ(AnalyzeFile(state, display, input, f.root), AnalysisOutcome::kInputFailed);
  EXPECT_EQ(LastStatus(display), NotAFile(input));
  EXPECT_TRUE(NamesIn(f.root).empty());
}

#endif

}  // namespace
}  // namespace kartolov::test
