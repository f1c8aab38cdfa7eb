#pragma once
// The command line's arguments, read as getopt_long reads them (bundled short options, attached
// values, --name=value, unique prefixes of long names, -- ending the options), with no library:
// the Windows build has no getopt_long of its own.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "analysis.h"

namespace kartolov::cli {

struct Options {
  std::filesystem::path outputRoot = ".";
  bool quiet = false;
  char pathEnd = '\n';
  bool deep = true;    // false: --classic, the window program's analysis
  bool inner = false;  // --inner: the pictures inside others written too
  bool names = false;  // --names: pictures from a file system's files under their paths
  bool json = false;
  bool recursive = false;
  bool dryRun = false;
  std::set<std::string> kinds;  // ".png"; none: every kind
  std::uint64_t minSize = 0;
  std::optional<std::uint64_t> maxOutput;  // unset: the engine's default
  std::string report;                      // --report FILE; empty: none
  std::optional<InputPart> part;           // --range START:LENGTH; unset: all of each FILE
  std::vector<std::string> files;

  bool operator==(const Options&) const = default;
};

// What the arguments ask for.
struct ParsedArguments {
  enum class Action { kRun, kHelp, kVersion, kBadUsage };
  Action action = Action::kRun;
  Options options;     // for kRun
  std::string whyBad;  // for kBadUsage: what was wrong, one line without the program's name
};

ParsedArguments ParseArguments(const std::vector<std::string>& args);

// The two lines on stderr for bad usage: what was wrong (its control characters escaped) and
// where to look.
std::string BadUsageText(std::string_view whyBad);

// Every extension either mode writes (".png"): the kinds -t takes.
std::set<std::string> KnownKinds();

// The --help text, its lists of kinds taken from the tables of both modes.
std::string Usage();

}  // namespace kartolov::cli
