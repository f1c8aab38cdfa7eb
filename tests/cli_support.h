#pragma once
// Running kartolov-cli from the tests (POSIX only): through the shell, for its status and what it
// printed, or as a child process the test talks to, for signals and readers at a chosen moment.

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "test_support.h"

namespace kartolov::test {

// A document for the command line to analyse: a WMF, a GIF and a BMP among other bytes, each as
// small as the default mode takes it.
inline const Bytes kGif = Bytes("GIF87a", 6) + "pixels" + Bytes("\x00\x3B", 2);  // 14 bytes
inline const Bytes kBmp = "BM" + Le32(14) + Bytes(4, '\0') + "bits";             // 14 bytes
inline const Bytes kWmf = "\xD7\xCD\xC6\x9A" + Bytes(24, '\x01') + Le32(5);      // 22 + 10 bytes
inline const Bytes kDocument =
    Bytes(100, '\0') + kWmf + "text" + kGif + Bytes(7, '\xFF') + kBmp + "end";

// Whether the command line was built with a sanitizer, whose shadow memory fits under no
// address space limit.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
inline constexpr bool kSanitized =
    __has_feature(address_sanitizer) || __has_feature(thread_sanitizer);
#else
inline constexpr bool kSanitized = false;
#endif

struct CliRun {
  int status;  // the exit status, or -1 when a signal ended it
  std::string out;
  std::string err;
};

// The locale the command line runs in unless a test says otherwise: the tests expect its texts.
inline constexpr const char* kCliLocale = "LC_ALL=ru_RU.UTF-8";

// The shell command that runs the command line with the arguments (each quoted for the shell) in
// folder cwd in kCliLocale, after the shell command `before` (such as a ulimit or another
// locale) when one is given, with its
// standard input from the file stdinFrom and its output in cwd/.stdout and cwd/.stderr, then
// `redirections` (such as ">&-" or ">/dev/full"), which replace those. A run that would hang ends
// after half a minute, with status 124.
inline std::string CliCommand(const std::filesystem::path& cwd,
                              const std::vector<std::string>& args, const std::string& before,
                              const std::string& stdinFrom, const std::string& redirections = "") {
  std::string command = "cd '" + cwd.string() + "' && export " + kCliLocale + " && ";
  if (!before.empty()) command += before + " && ";
  command += "timeout 30 '" KARTOLOV_CLI "'";
  for (const std::string& arg : args) command += " '" + arg + "'";
  return command + " >.stdout 2>.stderr <'" + stdinFrom + "' " + redirections;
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
                     const std::string& before = "", const std::string& stdinFrom = "/dev/null",
                     const std::string& redirections = "") {
  return CliResult(cwd,
                   std::system(CliCommand(cwd, args, before, stdinFrom, redirections).c_str()));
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

// How a child process ended: its exit status, or the signal that ended it.
struct ChildEnd {
  int exitStatus = -1;  // -1: ended by a signal
  int signal = 0;       // 0: exited
};

inline ChildEnd WaitForChild(pid_t child) {
  int raw = 0;
  while (::waitpid(child, &raw, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(raw)) return {-1, WTERMSIG(raw)};
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 0};
}

// What a child changes in itself before it runs the command line (its user, its limits): gives
// why it could not, or nullptr. It runs after fork, so it makes no allocation.
using ChildSetUp = std::function<const char*()>;
// The exit status of a child whose ChildSetUp failed; its stderr says why.
inline constexpr int kSetUpFailed = 125;

// Starts the command line in folder cwd with stdin on /dev/null and stdout and stderr on the
// given descriptors (which the child then holds alone: the caller closes its copies), in
// kCliLocale, and with
// the signal `ignored` ignored, as some parents start their children (nohup, SIGPIPE), if any,
// after setUp, if any.
inline pid_t StartCli(const std::filesystem::path& cwd, const std::vector<std::string>& args,
                      int out, int err, int ignored = 0, const ChildSetUp& setUp = {}) {
  // Everything the child needs is made before fork: after it, only async-signal-safe calls.
  std::vector<std::string> words = {KARTOLOV_CLI};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  // The child's environment is listed after setUp, which may add to it, in room made here.
  std::vector<char*> envp;
  std::size_t variables = 0;
  while (environ[variables] != nullptr) ++variables;
  envp.reserve(variables + 16);
  const std::string folder = cwd.string();
  const pid_t child = ::fork();
  if (child == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    if (in < 0 || ::chdir(folder.c_str()) != 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
        ::dup2(err, 2) < 0)
      ::_exit(127);
    for (int fd : {in, out, err})
      if (fd > 2) ::close(fd);
    if (ignored != 0) ::signal(ignored, SIG_IGN);
    if (const char* why = setUp ? setUp() : nullptr) {
      if (::write(2, why, std::strlen(why)) < 0) ::_exit(kSetUpFailed);
      ::_exit(kSetUpFailed);
    }
    for (char** variable = environ; *variable != nullptr && envp.size() + 2 < envp.capacity();
         ++variable)
      if (std::strncmp(*variable, "LC_ALL=", 7) != 0) envp.push_back(*variable);
    envp.push_back(const_cast<char*>(kCliLocale));
    envp.push_back(nullptr);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  return child;
}

// Runs the command line in folder cwd as a child that first makes the changes of setUp, and waits
// for its end; status kSetUpFailed when setUp could not be done.
inline CliRun RunCliSetUp(const std::filesystem::path& cwd, const std::vector<std::string>& args,
                          const ChildSetUp& setUp) {
  const auto open = [&](const char* name) {
    return ::open((cwd / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  };
  const int out = open(".stdout"), err = open(".stderr");
  const pid_t child = StartCli(cwd, args, out, err, 0, setUp);
  ::close(out);
  ::close(err);
  const ChildEnd end = WaitForChild(child);
  CliRun run{end.exitStatus, ReadFile(cwd / ".stdout"), ReadFile(cwd / ".stderr")};
  std::filesystem::remove(cwd / ".stdout");
  std::filesystem::remove(cwd / ".stderr");
  return run;
}

// Root may read every folder: a child that is to meet missing permissions becomes the user
// nobody first (as anyone else, it is that user already). Gives why it could not, or nullptr.
inline const char* AsUnprivilegedUser() {
  constexpr uid_t kNobody = 65534;
  if (::geteuid() != 0) return nullptr;
  if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
    return "cannot become the user nobody";
  return nullptr;
}

// kartolov-cli as a child process: its stdout a pipe that the test reads line by line (or stops
// reading), its stderr a file, read once it has ended.
class CliChild {
 public:
  CliChild(const std::filesystem::path& cwd, const std::vector<std::string>& args, int ignored = 0)
      : errFile_(cwd / ".stderr") {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
      throw std::system_error(errno, std::generic_category(), "pipe");
    const int err = ::open(errFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    pid_ = StartCli(cwd, args, ends[1], err, ignored);
    ::close(ends[1]);
    ::close(err);
    out_ = ends[0];
  }
  CliChild(const CliChild&) = delete;
  CliChild& operator=(const CliChild&) = delete;
  ~CliChild() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      WaitForChild(pid_);
    }
    CloseOutput();
    std::error_code ignored;
    std::filesystem::remove(errFile_, ignored);
  }

  // The next line the child printed, without its newline; nothing once stdout has ended.
  std::optional<std::string> ReadLine() {
    for (;;) {
      const std::size_t end = pending_.find('\n');
      if (end != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return line;
      }
      char buffer[4096];
      const ssize_t n = out_ < 0 ? 0 : ::read(out_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::nullopt;
      pending_.append(buffer, static_cast<std::size_t>(n));
    }
  }

  // The reader goes away, as `head -1` does after its line.
  void CloseOutput() {
    if (out_ >= 0) ::close(out_);
    out_ = -1;
  }

  void Signal(int signal) { ::kill(pid_, signal); }
  pid_t Pid() const { return pid_; }

  // Waits for the child's end; stderr is whole from then on.
  ChildEnd Wait() {
    const ChildEnd end = WaitForChild(pid_);
    pid_ = -1;
    return end;
  }
  std::string Err() const { return ReadFile(errFile_); }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::filesystem::path errFile_;
  std::string pending_;
};

}  // namespace kartolov::test
