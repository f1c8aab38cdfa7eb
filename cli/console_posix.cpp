#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "console.h"

namespace kartolov::cli {
namespace {

std::error_code LastError() { return {errno, std::generic_category()}; }

int Descriptor(Stream stream) { return stream == Stream::kOut ? STDOUT_FILENO : STDERR_FILENO; }

constexpr std::array kEndingSignals = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
std::atomic<OutputFolder*> endingFolder{nullptr};
std::array<struct sigaction, kEndingSignals.size()> dispositionsBefore{};

void EndBySignal(int signal) {
  // Only async-signal-safe calls here, on whichever thread the signal came to. The others end
  // the same way: every ending signal is blocked while this runs. The interrupted code finds
  // errno as it left it, for the moment it still runs.
  const int interruptedErrno = errno;
  if (OutputFolder* folder = endingFolder.load()) folder->AbandonForExit();
  ::signal(signal, SIG_DFL);
  ::raise(signal);  // taken with its default action as soon as this returns
  errno = interruptedErrno;
}

}  // namespace

unsigned UsableProcessors() {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof(allowed), &allowed) == 0)
    return static_cast<unsigned>(std::max(1, CPU_COUNT(&allowed)));
  return std::max(1u, std::thread::hardware_concurrency());
}

std::vector<std::string> Utf8Arguments(int argc, char** argv) { return {argv + 1, argv + argc}; }

std::error_code PrepareConsole() {
  // A file size limit must fail the write (and count it), not kill the program.
  ::signal(SIGXFSZ, SIG_IGN);
  // A standard stream closed at start would go to the first file opened, a picture, which would
  // then take the texts meant for that stream: /dev/null takes its place. open() gives the
  // lowest free descriptor, which is this one, since those below it are open by then.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF && ::open("/dev/null", O_RDWR) < 0)
      return LastError();
  }
  return {};
}

bool IsTerminal(Stream stream) { return ::isatty(Descriptor(stream)) != 0; }

bool ShareOneTerminal() {
  struct stat out {};
  struct stat err {};
  return IsTerminal(Stream::kOut) && IsTerminal(Stream::kErr) &&
         ::fstat(STDOUT_FILENO, &out) == 0 && ::fstat(STDERR_FILENO, &err) == 0 &&
         out.st_rdev == err.st_rdev;
}

std::error_code WriteWhole(Stream stream, std::string_view text) {
  const int fd = Descriptor(stream);
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written > 0) {
      text.remove_prefix(static_cast<std::size_t>(written));
    } else if (written == 0) {
      return std::make_error_code(std::errc::io_error);
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // A stream left non-blocking by whoever started us: wait until it takes more.
      pollfd ready{fd, POLLOUT, 0};
      ::poll(&ready, 1, -1);
    } else if (errno != EINTR) {
      return LastError();
    }
  }
  return {};
}

std::filesystem::path ResolvedFolder(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::path resolved = std::filesystem::canonical(folder, error);
  // Making the output folder inside a missing one then fails, and says why.
  if (error) resolved = std::filesystem::absolute(folder, error).lexically_normal();
  return resolved;
}

EndCleanlyOnSignals::EndCleanlyOnSignals(OutputFolder& folder) {
  endingFolder = &folder;
  struct sigaction action {};
  action.sa_handler = EndBySignal;
  ::sigemptyset(&action.sa_mask);
  for (const int signal : kEndingSignals) ::sigaddset(&action.sa_mask, signal);
  for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
    // One ignored at start stays so: nohup's hangup, a background job's Ctrl+C, the SIGPIPE of a
    // parent that wants a write to a closed pipe to fail instead.
    ::sigaction(kEndingSignals[i], nullptr, &dispositionsBefore[i]);
    if (dispositionsBefore[i].sa_handler != SIG_IGN)
      ::sigaction(kEndingSignals[i], &action, nullptr);
  }
}

EndCleanlyOnSignals::~EndCleanlyOnSignals() {
  for (std::size_t i = 0; i < kEndingSignals.size(); ++i)
    ::sigaction(kEndingSignals[i], &dispositionsBefore[i], nullptr);
  endingFolder = nullptr;
}

}  // namespace kartolov::cli
