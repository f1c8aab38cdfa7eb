#pragma once
// What the command line needs from the platform: its arguments as UTF-8, a console that shows
// UTF-8, and whether a stream is a terminal.

#include <cstdio>
#include <string>
#include <vector>

namespace kartolov::cli {

std::vector<std::string> Utf8Arguments(int argc, char** argv);
void PrepareConsole();
bool IsTerminal(std::FILE* stream);

}  // namespace kartolov::cli
