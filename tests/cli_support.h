#pragma once
// Running kartolov-cli from the tests (POSIX only): its status and what it printed.

#include <sys/wait.h>
#include <unistd.h>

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

// The shell command that runs the command line with the arguments (each quoted for the shell) in
// folder cwd, after the shell command `before` (such as a ulimit) when one is given, with its
// standard input from the file stdinFrom and its output in cwd/.stdout and cwd/.stderr. A run
// that would hang ends after half a minute, with status 124.
inline std::string CliCommand(const std::filesystem::path& cwd,
                              const std::vector<std::string>& args, const std::string& before,
                              const std::string& stdinFrom) {
  std::string command = "cd '" + cwd.string() + "' && ";
  if (!before.empty()) command += before + " && ";
  command += "timeout 30 '" KARTOLOV_CLI "'";
  for (const std::string& arg : args) command += " '" + arg + "'";
  return command + " >.stdout 2>.stderr <'" + stdinFrom + "'";
}

// What the run of CliCommand in cwd left, given the status system() or waitpid() reported.
inline CliRun CliResult(const std::filesystem::path& cwd, int raw) {
  const int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  CliRun run{status, ReadFile(cwd / ".stdout"), ReadFile(cwd / ".stderr")};
  std::filesystem::remove(cwd / ".stdout");
  std::filesystem::remove(cwd / ".stderr");
  return run;
}

// Runs the command line as CliCommand says and waits for its end.
inline CliRun RunCli(const std::filesystem::path& cwd, const std::vector<std::string>& args,
                     const std::string& before = "", const std::string& stdinFrom = "/dev/null") {
  return CliResult(cwd, std::system(CliCommand(cwd, args, before, stdinFrom).c_str()));
}

// The command line started in the background, for tests that act on its input while it runs.
class CliProcess {
 public:
  CliProcess(const std::filesystem::path& cwd, const std::vector<std::string>& args) : cwd_(cwd) {
    const std::string command = CliCommand(cwd, args, "", "/dev/null");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  CliRun Wait() {
    int raw = 0;
    ::waitpid(pid_, &raw, 0);
    return CliResult(cwd_, raw);
  }

 private:
  std::filesystem::path cwd_;
  pid_t pid_;
};

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace kartolov::test
