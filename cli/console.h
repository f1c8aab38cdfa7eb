#pragma once
// What the command line needs from the platform: its arguments as UTF-8, standard streams that
// show UTF-8 and take each text whole, whether they are terminals, and a clear end when it is
// told to stop or the mapped input shrinks.

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "output_folder.h"

namespace kartolov::cli {

enum class Stream { kOut, kErr };

std::vector<std::string> Utf8Arguments(int argc, char** argv);
// Readies the standard streams, first thing at start: UTF-8 on the console, and a stream closed
// at start made one that writes nowhere, so that no picture file can take its place. Returns
// what failed, if anything.
std::error_code PrepareConsole();
bool IsTerminal(Stream stream);
// Whether stdout and stderr are one terminal, where what one prints lands on the other's line.
bool ShareOneTerminal();

// Writes text whole, with one write where the system takes it so: a pipe takes up to PIPE_BUF
// bytes at once, so the lines of runs that share it never mix. Returns what failed, if anything.
std::error_code WriteWhole(Stream stream, std::string_view text);

// The processors this process may run on: those its affinity allows (taskset, a container's
// cpuset, a job's), not all the machine has; at least 1.
unsigned UsableProcessors();

// The full path of the folder as the system takes it: on POSIX each link is followed before a
// ".." that comes after it (so that "link/.." is the folder above the link's target); on Windows
// ".." takes off the name before it. A folder that does not exist keeps its plain path.
std::filesystem::path ResolvedFolder(const std::filesystem::path& folder);

// While it lives, being told to stop (SIGINT, SIGTERM, SIGHUP and SIGPIPE, each unless it was
// ignored at start; on Windows Ctrl+C, Ctrl+Break, closing the console, logging off) abandons
// what the folder holds (see OutputFolder::AbandonForExit) and ends the program as it would have
// ended unhandled: by that signal, or on Windows with STATUS_CONTROL_C_EXIT. One at a time.
class EndCleanlyOnSignals {
 public:
  explicit EndCleanlyOnSignals(OutputFolder& folder);
  ~EndCleanlyOnSignals();
  EndCleanlyOnSignals(const EndCleanlyOnSignals&) = delete;
  EndCleanlyOnSignals& operator=(const EndCleanlyOnSignals&) = delete;
};

}  // namespace kartolov::cli
