// kartolov-cli: the window program's analysis for scripts and for Linux.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "analysis.h"
#include "byte_count.h"
#include "classic/picture_kinds.h"
#include "console.h"
#include "deep/deep_analysis.h"
#include "file_tree.h"
#include "json_line.h"
#include "shown_text.h"
#include "texts.h"

namespace kartolov::cli {
namespace {

// Whether the default mode finds pictures of the kind with this extension.
bool DefaultModeFinds(std::string_view ext) {
  return std::any_of(kPictureKinds.begin(), kPictureKinds.end(),
                     [&](const PictureKind& kind) { return kind.PicExt == ext; });
}

// "A, B and C": the names of the kinds a walk finds, in the order of their extensions, of those
// the default mode finds too or of those only deep mode finds.
std::string KindNames(bool defaultModeFinds) {
  std::vector<std::string_view> names;
  for (const deep::DeepKind& kind : deep::DeepKinds())
    if (!kind.Signatures.empty() && DefaultModeFinds(kind.Ext) == defaultModeFinds)
      names.emplace_back(kind.Name);
  std::string list;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) list += i + 1 == names.size() ? " and " : ", ";
    list += names[i];
  }
  return list;
}

std::string Usage() {
  return "Usage: kartolov-cli [-o DIR] [-q] [-0] [-d] [--json] [-t KINDS] [--min-size SIZE] [-r] "
         "[-n]\n"
         "                    [--max-output SIZE] FILE...\n"
         "Finds the " +
         KindNames(true) +
         " pictures that lie whole in each FILE\n"
         "and writes each one byte for byte into a new folder inside DIR named after the file\n"
         "(NAME, NAME.1, NAME.2 ...), as Pic001.bmp, Pic002.gif ...\n"
         "\n"
         "  -o DIR     make the output folders inside DIR (default: the current folder)\n"
         "  -q         print no status texts, only failures\n"
         "  -0, --null end each path printed with a NUL instead of a newline (as find -print0)\n"
         "  -d, --deep measure every picture by its format's own structure, and find also\n"
         "             " +
         KindNames(false) +
         ": only whole pictures are written;\n"
         "             look inside ZIP, gzip, PDF, Office, RTF, mail and Windows programs\n"
         "  --json     print one JSON object per line instead of paths: one per picture\n"
         "             (input, path, kind, offset, length, also_at, width, height, and in:\n"
         "             the containers it was found in), one per\n"
         "             FILE (input, folder, pictures, written, failed, and incomplete with\n"
         "             why deep mode searched not all; or input and error)\n"
         "  -t KINDS   write only pictures of these kinds, a comma list of extensions\n"
         "             (jpg,png); numbers count only what is written\n"
         "  --min-size SIZE\n"
         "             write only pictures of at least SIZE bytes (as for --max-output)\n"
         "  -r, --recursive\n"
         "             analyse every file under a folder given as FILE, with output folders\n"
         "             in the same tree inside DIR\n"
         "  -n, --dry-run\n"
         "             find and list the pictures, but make no folder and write no file\n"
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
}

// Helper threads for marking the index and writing large pictures, at most: past that the
// memory and the system's page cache, not the number of threads, set the pace.
constexpr unsigned kMaxHelpers = 8;

struct Options {
  std::filesystem::path outputRoot = ".";
  bool quiet = false;
  char pathEnd = '\n';
  bool deep = false;
  bool json = false;
  bool recursive = false;
  bool dryRun = false;
  std::set<std::string> kinds;  // ".png"; none: every kind
  std::uint64_t minSize = 0;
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

// The --json line of a picture.
std::string PictureLine(std::string_view input, const PictureRecord& record, bool dryRun) {
  JsonObject line;
  line.Path("input", input);
  if (!dryRun) line.Path("path", PathText(record.file));
  line.Text("kind", std::string_view(record.ext).substr(1))
      .Number("offset", record.offset)
      .Number("length", record.length)
      .Numbers("also_at", record.details.alsoAt);
  if (record.details.width != 0) line.Number("width", record.details.width);
  if (record.details.height != 0) line.Number("height", record.details.height);
  if (!record.details.in.empty()) line.Texts("in", record.details.in);
  return line.Line();
}

// Shows the window's status texts on stderr and lists each picture written on stdout, its path
// (or with --json its JSON line) with its end in one write as soon as its file is whole.
class ConsoleDisplay final : public AnalysisDisplay {
 public:
  ConsoleDisplay(AnalysisState& state, const Options& options)
      : AnalysisDisplay(kPumpsPerProgressLook),
        state_(state),
        quiet_(options.quiet),
        pathEnd_(options.pathEnd),
        json_(options.json),
        dryRun_(options.dryRun),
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
  void ShowProgress(const SearchProgress& progress) override { searched_ = progress; }
  void PictureDone(const PictureRecord& record) override {
    if (record.error) {
      return Print("kartolov-cli: не удалось записать " + PathText(record.file) + ": " +
                   texts::Reason(record.error));
    }
    List(json_ ? PictureLine(input_, record, dryRun_) : PathText(record.file) + pathEnd_);
  }

  // The FILE whose analysis comes next, as given; no progress of it until its search shows some.
  void StartFile(std::string input) {
    input_ = std::move(input);
    searched_ = {};
  }
  // After the analysis of the FILE: with --json its closing line, or its failure's.
  void EndFile(AnalysisOutcome outcome) {
    const bool analysed = outcome == AnalysisOutcome::kFinished ||
                          outcome == AnalysisOutcome::kSomeNotWritten ||
                          outcome == AnalysisOutcome::kNotFinished;
    if (outcome != AnalysisOutcome::kFinished) ShowFailure();
    if (!json_) return;
    JsonObject line;
    line.Path("input", input_);
    if (!analysed) return List(line.Text("error", lastStatus_).Line());
    const PictureNumbering& numbering = state_.Numbering;
    const std::int64_t written = numbering.PicCount - numbering.FailedWrites;
    if (written > 0) {
      line.Path("folder", PathText(state_.OutDir));
    } else {
      line.Null("folder");
    }
    line.Number("pictures", static_cast<std::uint64_t>(numbering.PicCount))
        .Number("written", static_cast<std::uint64_t>(written))
        .Number("failed", static_cast<std::uint64_t>(numbering.FailedWrites));
    // Deep mode did not search everything ("Просмотрено не всё"): why, for a script to tell.
    if (!state_.NotSearched.empty()) line.Texts("incomplete", state_.NotSearched);
    if (outcome == AnalysisOutcome::kNotFinished) line.Text("error", lastStatus_);
    List(line.Line());
  }
  // A FILE that failed before its analysis could start, and why.
  void FailFile(std::string_view text) {
    ShowStatus(text);
    EndFile(AnalysisOutcome::kInputFailed);
  }
  // Whether some path could not be listed.
  bool ListFailed() const { return listFailed_; }

 private:
  static constexpr std::int32_t kPumpsPerProgressLook = 256;
  static constexpr std::size_t kLargeInput = 64u << 20;
  static constexpr int kBarWidth = 40;

  // The last status text, which names the file and the reason when an analysis failed; shown
  // even when quiet.
  void ShowFailure() {
    if (quiet_) Print(lastStatus_);
  }

  void List(const std::string& line) {
    if (listFailed_) return;  // the rest of a list with a gap would mislead
    if (pathsOnTheBar_) ClearProgress();
    const std::error_code error = PrintOut(line, "список рисунков");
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
    // The texts hold no control character of their own: any there comes from a name.
    PrintError(ControlsEscaped(text) + "\n");
  }

  // stderr is where failures are said: one it cannot take has nowhere else to go.
  static void PrintError(std::string_view text) { WriteWhole(Stream::kErr, text); }

  void DrawProgress() {
    const std::size_t size = searched_.size;
    if (size < kLargeInput) return;
    const auto now = std::chrono::steady_clock::now();
    if (drawn_ && now - lastDraw_ < std::chrono::milliseconds(100)) return;
    lastDraw_ = now;
    const double done = (static_cast<double>(searched_.step) +
                         static_cast<double>(searched_.offset) / static_cast<double>(size)) /
                        static_cast<double>(searched_.steps);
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
  const bool json_;
  const bool dryRun_;
  const bool progress_;
  const bool pathsOnTheBar_;  // a path printed would land on the progress bar's line
  bool drawn_ = false;
  bool listFailed_ = false;
  std::string lastStatus_;
  std::string input_;
  SearchProgress searched_;  // as the running search showed it last
  std::chrono::steady_clock::time_point lastDraw_;
};

std::nullopt_t BadUsage(const std::string& why, int& exitStatus) {
  WriteWhole(Stream::kErr, "kartolov-cli: " + ControlsEscaped(why) + "\n" + Usage());
  exitStatus = 2;
  return std::nullopt;
}

// Every extension either mode writes, ".png".
std::set<std::string> KnownKinds() {
  std::set<std::string> known;
  for (const PictureKind& kind : kPictureKinds) known.emplace(kind.PicExt);
  for (const deep::DeepKind& kind : deep::DeepKinds()) known.emplace(kind.Ext);
  return known;
}

// The extensions of a -t list ("jpg,.PNG" gives .jpg and .png), or the first one unknown.
std::set<std::string> ParseKinds(std::string_view list, std::string& unknown) {
  const std::set<std::string> known = KnownKinds();
  std::set<std::string> kinds;
  for (std::size_t start = 0; start <= list.size();) {
    const std::size_t end = std::min(list.find(',', start), list.size());
    const std::string_view item = list.substr(start, end - start);
    std::string ext = ".";
    for (const char c : item.starts_with('.') ? item.substr(1) : item)
      ext += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (!known.contains(ext)) {
      unknown = item;
      return {};
    }
    kinds.insert(ext);
    start = end + 1;
  }
  return kinds;
}

// The value of an option that takes one, `--name VALUE` or `--name=VALUE`; nothing when it is
// missing.
std::optional<std::string> OptionValue(const std::vector<std::string>& args, std::size_t& i,
                                       std::string_view name) {
  const std::string& arg = args[i];
  if (arg.size() > name.size()) return arg.substr(name.size() + 1);
  if (i + 1 == args.size()) return std::nullopt;
  return args[++i];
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
      exitStatus = PrintOut(Usage(), "справку") ? 1 : 0;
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
    } else if (arg == "--json") {
      options.json = true;
    } else if (arg == "-r" || arg == "--recursive") {
      options.recursive = true;
    } else if (arg == "-n" || arg == "--dry-run") {
      options.dryRun = true;
    } else if (arg == "-t") {
      if (i + 1 == args.size()) return BadUsage("option -t needs KINDS", exitStatus);
      std::string unknown;
      options.kinds = ParseKinds(args[++i], unknown);
      if (options.kinds.empty()) return BadUsage("unknown kind for -t: " + unknown, exitStatus);
    } else if (arg == "--max-output" || arg.starts_with("--max-output=") || arg == "--min-size" ||
               arg.starts_with("--min-size=")) {
      const std::string name = arg.substr(0, arg.find('='));
      const std::optional<std::string> size = OptionValue(args, i, name);
      if (!size) return BadUsage("option " + name + " needs a SIZE", exitStatus);
      const std::optional<std::uint64_t> count = ParseByteCount(*size);
      if (!count) return BadUsage("bad SIZE for " + name + ": " + *size, exitStatus);
      if (name == "--min-size") {
        options.minSize = *count;
      } else {
        options.maxOutput = count;
      }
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
  if (options.json && options.pathEnd == '\0')
    return BadUsage("--json and -0 do not go together", exitStatus);
  return options;
}

// One file to analyse, and the folder its output folder goes into, as a path below DIR.
struct Job {
  std::filesystem::path input;
  std::filesystem::path subfolder;  // empty: DIR itself
};

// Analyses one file into DIR/subfolder, making the subfolder first unless it is a dry run.
// Returns whether it was analysed to its end.
bool AnalyzeJob(AnalysisState& state, ConsoleDisplay& display, const Job& job,
                const std::filesystem::path& root) {
  display.StartFile(PathText(job.input));
  std::filesystem::path failedFolder;
  if (!job.subfolder.empty() && !state.Options.DryRun) {
    if (const std::error_code error = MakeFolders(root, job.subfolder, failedFolder)) {
      display.FailFile(texts::OutputFolderFailed(PathText(failedFolder), error));
      return false;
    }
  }
  const AnalysisOutcome outcome = AnalyzeFile(state, display, job.input, root / job.subfolder);
  display.EndFile(outcome);
  return outcome == AnalysisOutcome::kFinished;
}

// Analyses every file under the folder in the walk's order, and fails each folder inside it that
// could not be read in its place in that order. Returns whether all was analysed to its end.
bool AnalyzeTree(AnalysisState& state, ConsoleDisplay& display,
                 const std::filesystem::path& folder, const std::filesystem::path& root) {
  std::error_code error;
  FileTree tree(folder, error);
  const std::vector<TreeEntry> entries = error ? std::vector<TreeEntry>{{{}, error}} : tree.Walk();
  bool all = true;
  for (const TreeEntry& entry : entries) {
    const std::filesystem::path path = entry.relative.empty() ? folder : folder / entry.relative;
    if (entry.error) {
      display.StartFile(PathText(path));
      display.FailFile(texts::FolderUnreadable(PathText(path), entry.error));
      all = false;
      continue;
    }
    state.LoadInput = [&tree, &entry](const std::filesystem::path&, std::error_code& failure) {
      return tree.Load(entry.relative, failure);
    };
    if (!AnalyzeJob(state, display, {path, entry.relative.parent_path()}, root)) all = false;
  }
  state.LoadInput = FileBytes::Load;
  return all;
}

int Run(const Options& options) {
  const std::filesystem::path root = ResolvedFolder(options.outputRoot);
  AnalysisOptions chosen;
  const unsigned cores = std::thread::hardware_concurrency();
  chosen.HelperThreads = cores > 1 ? std::min(cores, kMaxHelpers) : 0;
  chosen.MaxOutputBytes = options.maxOutput;
  chosen.Deep = options.deep;
  chosen.ChosenKinds = options.kinds;
  chosen.MinPictureSize = options.minSize;
  chosen.DryRun = options.dryRun;
  AnalysisState state(std::move(chosen));
  // One run may name the same file thousands of times: each folder search starts where the last
  // one of that name ended.
  state.RememberFreeSuffixes = true;
  ConsoleDisplay display(state, options);
  const EndCleanlyOnSignals endCleanly(state.Folder);
  int status = 0;
  for (const std::string& file : options.files) {
    const std::filesystem::path path = PathFromText(file);
    std::error_code notThere;  // the analysis says why, as for any file it cannot read
    const bool tree = options.recursive && std::filesystem::is_directory(path, notThere);
    if (!(tree ? AnalyzeTree(state, display, path, root)
               : AnalyzeJob(state, display, {path, {}}, root)))
      status = 1;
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
