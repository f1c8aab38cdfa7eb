#pragma once
// What the command line needs from the platform: its arguments as UTF-8, a console that shows
// UTF-8, whether a stream is a terminal, and a clear end when the mapped input shrinks.

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "picture_writes.h"

namespace kartolov::cli {

std::vector<std::string> Utf8Arguments(int argc, char** argv);
void PrepareConsole();
bool IsTerminal(std::FILE* stream);

// From now on a fault on reading the mapped input (it shrank meanwhile) prints message, lets the
// pictures being written end, removes the folder *emptyFolder points at if it is empty, and ends
// the program with status 1.
void EndCleanlyOnInputFault(const char* message, const std::filesystem::path* emptyFolder,
                            PictureWrites* writes);

}  // namespace kartolov::cli
