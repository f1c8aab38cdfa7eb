#pragma once
// Running kartolov-cli from the tests (POSIX only): its status and what it printed.

#include <sys/wait.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace kartolov::test {

struct CliRun {
  int status;  // the exit status, or 128 + the signal that ended it
  std::string out;
  std::string err;
};

// Runs the command line with the arguments (each quoted for the shell) in folder cwd, after the
// shell command `before` (such as a ulimit) when one is given.
inline CliRun RunCli(const std::filesystem::path& cwd, const std::vector<std::string>& args,
                     const std::string& before = "") {
  std::string command = "cd '" + cwd.string() + "' && ";
  if (!before.empty()) command += before + " && ";
  command += "'" KARTOLOV_CLI "'";
  for (const std::string& arg : args) command += " '" + arg + "'";
  const std::filesystem::path out = cwd / ".stdout", err = cwd / ".stderr";
  command += " >'" + out.string() + "' 2>'" + err.string() + "' </dev/null";
  const int raw = std::system(command.c_str());
  const int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  CliRun run{status, ReadFile(out), ReadFile(err)};
  std::filesystem::remove(out);
  std::filesystem::remove(err);
  return run;
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace kartolov::test
