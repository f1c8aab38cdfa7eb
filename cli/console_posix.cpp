#include <signal.h>
#include <unistd.h>

#include <cstring>

#include "console.h"

namespace kartolov::cli {
namespace {

const char* faultMessage = nullptr;
const std::filesystem::path* faultFolder = nullptr;

void OnInputFault(int) {
  // Only async-signal-safe calls here. No picture file is open: files are written by write(),
  // which reports a vanished page as an error instead of raising this signal.
  if (faultMessage != nullptr) {
    [[maybe_unused]] auto n = ::write(STDERR_FILENO, faultMessage, std::strlen(faultMessage));
  }
  if (faultFolder != nullptr && !faultFolder->empty()) ::rmdir(faultFolder->c_str());
  ::_exit(1);
}

}  // namespace

std::vector<std::string> Utf8Arguments(int argc, char** argv) { return {argv + 1, argv + argc}; }

void PrepareConsole() {
  // A file size limit must fail the write (and count it), not kill the program.
  ::signal(SIGXFSZ, SIG_IGN);
}

bool IsTerminal(std::FILE* stream) { return ::isatty(::fileno(stream)) != 0; }

void EndCleanlyOnInputFault(const char* message, const std::filesystem::path* emptyFolder) {
  faultMessage = message;
  faultFolder = emptyFolder;
  struct sigaction action {};
  action.sa_handler = OnInputFault;
  ::sigemptyset(&action.sa_mask);
  ::sigaction(SIGBUS, &action, nullptr);
}

}  // namespace kartolov::cli
