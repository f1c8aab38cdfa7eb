#include <signal.h>
#include <unistd.h>

#include "console.h"

namespace kartolov::cli {

std::vector<std::string> Utf8Arguments(int argc, char** argv) { return {argv + 1, argv + argc}; }

void PrepareConsole() {
  // A file size limit must fail the write (and count it), not kill the program.
  ::signal(SIGXFSZ, SIG_IGN);
}

bool IsTerminal(std::FILE* stream) { return ::isatty(::fileno(stream)) != 0; }

}  // namespace kartolov::cli
