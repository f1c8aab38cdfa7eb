#include <signal.h>
#include <unistd.h>

#include <cstring>

#include "console.h"

namespace kartolov::cli {
namespace {

const char* faultMessage = nullptr;
const std::filesystem::path* faultFolder = nullptr;
PictureWrites* faultWrites = nullptr;

void OnInputFault(int) {
  // Only async-signal-safe calls here. The fault is this thread's: files are written by
  // write(), which reports a vanished page as an error instead of raising this signal. Helper
  // threads may be writing; each of their files ends whole or removed.
  if (faultWrites != nullptr) faultWrites->StopForExit();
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

void EndCleanlyOnInputFault(const char* message, const std::filesystem::path* emptyFolder,
                            PictureWrites* writes) {
  faultMessage = message;
  faultFolder = emptyFolder;
  faultWrites = writes;
  struct sigaction action {};
  action.sa_handler = OnInputFault;
  ::sigemptyset(&action.sa_mask);
  ::sigaction(SIGBUS, &action, nullptr);
}

}  // namespace kartolov::cli
