// kartolov-cli: the window program's analysis for scripts and for Linux.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "analysis.h"
#include "byte_count.h"
#include "console.h"
#include "texts.h"

namespace kartolov::cli {
namespace {

constexpr const char* kUsage =
    "Usage: kartolov-cli [-o DIR] [-q] [-0] [-d] [--max-output SIZE] FILE...\n"
    "Finds the BMP, cursor, GIF, icon, JPEG, PNG and WMF pictures that lie whole in each FILE\n"
    "and writes each one byte for byte into a new folder inside DIR named after the file\n"
    "(NAME, NAME.1, NAME.2 ...), as Pic001.bmp, Pic002.gif ...\n"
    "\n"
    "  -o DIR     make the output folders inside DIR (default: the current folder)\n"
    "  -q         print no status texts, only failures\n"
    "  -0, --null end each path printed with a NUL instead of a newline (as find -print0)\n"
    "  -d, --deep measure every picture by its format's own structure, and find also\n"
    "             AVIF, EMF, HEIC, SVG, TIFF and WebP: only whole pictures are written\n"
    "  --max-output SIZE\n"
    "             write at most SIZE bytes of pictures for each FILE: digits, optionally\n"
    "             followed by K, M, G or T (1024-based), or 0 for no limit (default: 16\n"
    "             times the FILE's size, plus 256M)\n"
    "  --help     show this text\n"
    "  --version  show the version\n"
    "\n"
    "Prints the full path of every picture written, one per line, once its file is whole.\n"
    "Exit status: 0 when every FILE was analysed, 1 when any could not be or the list could\n"
    "not be printed, 2 for bad usage.\n";

// Helper threads for marking the index and writing large pictures, at most: past that the
// memory and the system's page cache, not the number of threads, set the pace.
constexpr unsigned kMaxHelpers = 8;

struct Options {
  std::filesystem::path outputRoot = ".";
  bool quiet = false;
  char pathEnd = '\n';
  bool deep = false;
  std::optional<std::uint64_t> maxOutput;  // unset: the engine's default
  std::vector<std::string> files;
};

// Writes text on stdout; says on stderr that `what` could not be shown, and why, unless the
// reader went away (a broken pipe is how a reader such as `head` says it has enough). Returns
// what failed, if anything.
std::error_code PrintOut(std::string_view text, std::string_view what) {
  const std::error_code error = WriteWhole(Stream::kOut, text);
  if (error && error != std::errc::broken_pipe) {
    WriteWhole(Stream::kErr, "kartolov-cli: не удалось вывести " + std::string(what) + ": " +
                                 texts::Reason(error) + "\n");
  }
  return error;
}

// Shows the window's status texts on stderr and lists each picture written on stdout, its path
// with its end in one write as soon as its file is whole.
class ConsoleDisplay final : public AnalysisDisplay {
 public:
  ConsoleDisplay(AnalysisState& state, bool quiet, char pathEnd)
      : AnalysisDisplay(kPumpsPerProgressLook),
        state_(state),
        quiet_(quiet),
        pathEnd_(pathEnd),
        progress_(IsTerminal(Stream::kErr)),
        pathsOnTheBar_(progress_ && ShareOneTerminal()) {}

  // The bar of an analysis goes with its end, quiet or not.
  void ShowBusy(bool on) override {
    if (!on) ClearProgress();
  }
  void ClearPictures() override {}
  void ShowPictureCount(std::string_view text) override {
    if (text != texts::kPictures) Status(text);
  }
  void ShowFile(std::string_view path) override { Status("Файл: " + std::string(path)); }
  void ShowStatus(std::string_view text) override {
    lastStatus_ = text;
    Status(text);
  }
  void AddPicture(std::string_view) override {}
  void EnableOpenFolder(bool) override {}
  bool Pump() override {
    if (progress_) DrawProgress();
    return true;
  }
  void PictureFileDone(const std::filesystem::path& file, std::error_code error) override {
    if (!error) return ListPath(file);
    Print("kartolov-cli: не удалось записать " + PathText(file) + ": " + texts::Reason(error));
  }

  // The last status text, which names the file and the reason when an analysis failed; shown
  // even when quiet.
  void ShowFailure() {
    if (quiet_) Print(lastStatus_);
  }
  // Whether some path could not be listed.
  bool ListFailed() const { return listFailed_; }

 private:
  static constexpr std::int32_t kPumpsPerProgressLook = 256;
  static constexpr std::size_t kLargeInput = 64u << 20;
  static constexpr int kBarWidth = 40;

  void ListPath(const std::filesystem::path& file) {
    if (listFailed_) return;  // the rest of a list with a gap would mislead
    if (pathsOnTheBar_) ClearProgress();
    const std::error_code error = PrintOut(PathText(file) + pathEnd_, "список рисунков");
    // A broken pipe with SIGPIPE ignored: the reader went away (head -1 has its line), and what
    // is still being written would never be listed. Quietly, as SIGPIPE would have ended it.
    if (error == std::errc::broken_pipe) {
      state_.Folder.AbandonForExit();
      std::_Exit(1);
    }
    listFailed_ = static_cast<bool>(error);
  }

  void Status(std::string_view text) {
    if (!quiet_) Print(text);
  }

  void Print(std::string_view text) {
    // A signal is ending the process on another thread: the pictures that fail now fail for
    // that alone, and the run ends by the signal, quietly.
    if (state_.Folder.Abandoning()) return;
    ClearProgress();
    PrintError(std::string(text) + "\n");
  }

  // stderr is where failures are said: one it cannot take has nowhere else to go.
  static void PrintError(std::string_view text) { WriteWhole(Stream::kErr, text); }

  void DrawProgress() {
    const std::size_t size = state_.FileData.size();
    if (size < kLargeInput) return;
    const auto now = std::chrono::steady_clock::now();
    if (drawn_ && now - lastDraw_ < std::chrono::milliseconds(100)) return;
    lastDraw_ = now;
    const double done = (static_cast<double>(state_.RowIndex) +
                         static_cast<double>(state_.ScanOffset) / static_cast<double>(size)) /
                        static_cast<double>(state_.RowCount);
    const int filled = static_cast<int>(done * kBarWidth);
    char bar[kBarWidth + 16];
    std::snprintf(bar, sizeof bar, "\r[%-*s] %3d%%", kBarWidth, std::string(filled, '#').c_str(),
                  static_cast<int>(done * 100));
    PrintError(bar);
    drawn_ = true;
  }

  void ClearProgress() {
    if (drawn_) PrintError("\r\033[K");
    drawn_ = false;
  }

  AnalysisState& state_;
  const bool quiet_;
  const char pathEnd_;
  const bool progress_;
  const bool pathsOnTheBar_;  // a path printed would land on the progress bar's line
  bool drawn_ = false;
  bool listFailed_ = false;
  std::string lastStatus_;
  std::chrono::steady_clock::time_point lastDraw_;
};

std::nullopt_t BadUsage(const std::string& why, int& exitStatus) {
  WriteWhole(Stream::kErr, "kartolov-cli: " + why + "\n" + kUsage);
  exitStatus = 2;
  return std::nullopt;
}

// Parses the arguments; returns nothing (after printing why) for bad usage.
std::optional<Options> ParseArguments(const std::vector<std::string>& args, int& exitStatus) {
  Options options;
  bool onlyFiles = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (onlyFiles || arg.empty() || arg[0] != '-' || arg == "-") {
      options.files.push_back(arg);
    } else if (arg == "--") {
      onlyFiles = true;
    } else if (arg == "--help" || arg == "-h") {
      exitStatus = PrintOut(kUsage, "справку") ? 1 : 0;
      return std::nullopt;
    } else if (arg == "--version") {
      exitStatus = PrintOut("kartolov-cli " KARTOLOV_VERSION "\n", "номер версии") ? 1 : 0;
      return std::nullopt;
    } else if (arg == "-q" || arg == "--quiet") {
      options.quiet = true;
    } else if (arg == "-0" || arg == "--null") {
      options.pathEnd = '\0';
    } else if (arg == "-d" || arg == "--deep") {
      options.deep = true;
    } else if (arg == "--max-output" || arg.starts_with("--max-output=")) {
      const bool joined = arg.size() > std::string_view("--max-output").size();
      if (!joined && i + 1 == args.size())
        return BadUsage("option --max-output needs a SIZE", exitStatus);
      const std::string size = joined ? arg.substr(arg.find('=') + 1) : args[++i];
      options.maxOutput = ParseByteCount(size);
      if (!options.maxOutput) return BadUsage("bad SIZE for --max-output: " + size, exitStatus);
    } else if (arg == "-o" && i + 1 < args.size()) {
      options.outputRoot = PathFromText(args[++i]);
    } else if (arg.starts_with("-o") && arg.size() > 2) {
      options.outputRoot = PathFromText(arg.substr(2));
    } else {
      return BadUsage(arg == "-o" ? "option -o needs a folder" : "unknown option: " + arg,
                      exitStatus);
    }
  }
  if (options.files.empty()) return BadUsage("no FILE given", exitStatus);
  return options;
}

int Run(const Options& options) {
  const std::filesystem::path root = ResolvedFolder(options.outputRoot);
  AnalysisState state;
  const unsigned cores = std::thread::hardware_concurrency();
  state.HelperThreads = cores > 1 ? std::min(cores, kMaxHelpers) : 0;
  state.MaxOutputBytes = options.maxOutput;
  state.Deep = options.deep;
  // One run may name the same file thousands of times: each folder search starts where the last
  // one of that name ended.
  state.RememberFreeSuffixes = true;
  ConsoleDisplay display(state, options.quiet, options.pathEnd);
  const EndCleanlyOnSignals endCleanly(state.Folder);
  int status = 0;
  for (const std::string& file : options.files) {
    const AnalysisOutcome outcome = AnalyzeFile(state, display, PathFromText(file), root);
    if (outcome != AnalysisOutcome::kFinished) {
      status = 1;
      display.ShowFailure();
    }
  }
  return display.ListFailed() ? 1 : status;
}

}  // namespace
}  // namespace kartolov::cli

int main(int argc, char** argv) {
  using namespace kartolov::cli;
  if (const std::error_code error = PrepareConsole()) {
    WriteWhole(Stream::kErr, "kartolov-cli: не удалось открыть /dev/null: " +
                                 kartolov::texts::Reason(error) + "\n");
    return 1;
  }
  int exitStatus = 1;
  const auto options = ParseArguments(Utf8Arguments(argc, argv), exitStatus);
  if (!options) return exitStatus;
  return Run(*options);
}
