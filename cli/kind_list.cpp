// Prints the kinds -t takes, one extension a line without its dot, for the shell completions
// that the build makes: they offer the parser's own list, never a copy of it.
#include <cstdio>

#include "options.h"

int main() {
  for (const std::string& ext : kartolov::cli::KnownKinds())
    if (std::printf("%s\n", ext.c_str() + 1) < 0) return 1;
  return std::fflush(stdout) == 0 ? 0 : 1;
}
