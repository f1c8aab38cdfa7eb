// kartolov-cli: deep mode, or the window program's analysis, for scripts and for Linux.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "analysis.h"
#include "console.h"
#include "dfxml.h"
#include "digests.h"
#include "file_tree.h"
#include "json_line.h"
#include "language.h"
#include "options.h"
#include "picture_line.h"
#include "shown_text.h"
#include "texts.h"

namespace kartolov::cli {
namespace {

// Helper threads for marking the index and writing large pictures, at most: past that the
// memory and the system's page cache, not the number of threads, set the pace.
constexpr unsigned kMaxHelpers = 8;

// The texts of the user's language, chosen once.
const texts::Texts& Words() {
  static const texts::Texts& words = texts::For(UserLanguage());
  return words;
}

// Writes text on stdout; says on stderr that `what` could not be shown, and why, unless the
// reader went away (a broken pipe is how a reader such as `head` says it has enough). Returns
// what failed, if anything.
std::error_code PrintOut(std::string_view text, std::string_view what) {
  const std::error_code error = WriteWhole(Stream::kOut, text);
  if (error && error != std::errc::broken_pipe) {
    WriteWhole(Stream::kErr,
               texts::Fill(Words().notPrinted, {what, texts::Reason(error, Words())}) + "\n");
  }
  return error;
}

// [[start,length],...]
std::string RangesJson(const PartClaims::Ranges& ranges) {
  std::string json = "[";
  for (const auto& [start, length] : ranges) {
    if (json.size() > 1) json += ',';
    json += '[' + std::to_string(start) + ',' + std::to_string(length) + ']';
  }
  return json + ']';
}

// What a part's closing line tells the gathering of the parts: each buffer split among the parts
// (by its steps) and its ranges that the other parts' pictures are measured against.
std::string ClaimsJson(const std::vector<PartClaims>& claims) {
  std::string json = "[";
  for (const PartClaims& buffer : claims) {
    if (json.size() > 1) json += ',';
    std::string in = "[";
    for (const std::string& step : buffer.in) {
      if (in.size() > 1) in += ',';
      in += JsonString(step);
    }
    json += "{\"in\":" + in + "],\"spans\":" + RangesJson(buffer.spans) +
            ",\"carried\":" + RangesJson(buffer.carried) +
            ",\"left_out\":" + RangesJson(buffer.leftOut) + ",\"rebuilt\":[";
    for (std::size_t i = 0; i < buffer.rebuilt.size(); ++i)
      (json += i > 0 ? "," : "") += RangesJson(buffer.rebuilt[i]);
    json += "]}";
  }
  return json + ']';
}

// Shows the window's status texts on stderr and lists each picture written on stdout, its path
// (or with --json its JSON line) with its end in one write as soon as its file is whole.
class ConsoleDisplay final : public AnalysisDisplay {
 public:
  // With report, each input and picture goes into it too; only then, or with --json, are
  // digests computed.
  ConsoleDisplay(AnalysisState& state, const Options& options, DfxmlReport* report)
      : AnalysisDisplay(kPumpsPerProgressLook),
        state_(state),
        quiet_(options.quiet),
        pathEnd_(options.pathEnd),
        json_(options.json),
        dryRun_(options.dryRun),
        report_(report),
        hashing_(options.json || report != nullptr),
        progress_(IsTerminal(Stream::kErr)),
        pathsOnTheBar_(progress_ && ShareOneTerminal()) {}

  // The bar of an analysis goes with its end, quiet or not.
  void ShowBusy(bool on) override {
    if (!on) ClearProgress();
  }
  void ClearPictures() override {}
  void ShowPictureCount(std::string_view text) override {
    if (text != Words().pictures) Status(text);
  }
  void ShowFile(std::string_view path) override { Status(texts::Fill(Words().file, {path})); }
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
  void PictureBytes(ByteView bytes) override {
    if (hashing_) digests_ = DigestsOf(bytes);
  }
  void PictureDone(const PictureRecord& record) override {
    const std::optional<Digests> digests = std::exchange(digests_, std::nullopt);
    if (record.error) {
      return Print(texts::Fill(Words().pictureNotWritten,
                               {PathText(record.file), texts::Reason(record.error, Words())}));
    }
    const Digests* known = digests ? &*digests : nullptr;
    if (report_ != nullptr) report_->AddPicture(input_, record, known);
    List(json_ ? PictureLine(input_, record, dryRun_, known) : PathText(record.file) + pathEnd_);
  }
  void InputBytes(ByteView input) override {
    if (report_ == nullptr) return;
    // A part hashes no more of the input than it reads.
    report_->AddSource(input_, input.size(),
                       state_.Options.Part ? std::nullopt : std::optional(Sha256Of(input)));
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
    if (const std::optional<InputPart>& part = state_.Options.Part) {
      line.Raw("range",
               '[' + std::to_string(part->start) + ',' + std::to_string(part->length) + ']');
      if (state_.Options.Deep) {
        if (state_.Options.KeepInner) line.True("inner");
        if (state_.Options.OriginalNames) line.True("names");
        line.Raw("claims", ClaimsJson(state_.Claims));
      }
    }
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
    const std::error_code error = PrintOut(line, Words().pictureList);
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
  DfxmlReport* const report_;
  const bool hashing_;
  const bool progress_;
  const bool pathsOnTheBar_;  // a path printed would land on the progress bar's line
  bool drawn_ = false;
  bool listFailed_ = false;
  std::string lastStatus_;
  std::string input_;
  SearchProgress searched_;         // as the running search showed it last
  std::optional<Digests> digests_;  // of the picture whose PictureDone comes next
  std::chrono::steady_clock::time_point lastDraw_;
};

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
      display.FailFile(texts::OutputFolderFailed(PathText(failedFolder), error, Words()));
      return false;
    }
  }
  const AnalysisOutcome outcome = AnalyzeFile(state, display, job.input, root / job.subfolder);
  display.EndFile(outcome);
  return outcome == AnalysisOutcome::kFinished;
}

// Analyses every file under the folder in the walk's order, and fails each folder inside it that
// could not be read in its place in that order. Returns whether all was analysed to its end.
bool AnalyzeTree(AnalysisState& state, ConsoleDisplay& display, const std::filesystem::path& folder,
                 const std::filesystem::path& root) {
  std::error_code error;
  FileTree tree(folder, error);
  const std::vector<TreeEntry> entries = error ? std::vector<TreeEntry>{{{}, error}} : tree.Walk();
  bool all = true;
  for (const TreeEntry& entry : entries) {
    const std::filesystem::path path = entry.relative.empty() ? folder : folder / entry.relative;
    if (entry.error) {
      display.StartFile(PathText(path));
      display.FailFile(texts::FolderUnreadable(PathText(path), entry.error, Words()));
      all = false;
      continue;
    }
    state.LoadInput = [&tree, &entry](const std::filesystem::path&, std::error_code& failure) {
      return tree.Load(entry.relative, failure);
    };
    if (!AnalyzeJob(state, display, {path, entry.relative.parent_path()}, root)) all = false;
  }
  state.LoadInput = state.Options.Part ? FileBytes::LoadOnDemand : FileBytes::Load;
  return all;
}

// Makes DIR with its parents when it is missing, as mkdir -p does; returns why it could not.
std::error_code MakeOutputRoot(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (!error && !std::filesystem::is_directory(folder, error) && !error)
    error = std::make_error_code(std::errc::not_a_directory);
  return error;
}

// Says on stderr that the report could not be written, and why.
void ReportFailed(const std::string& file, std::error_code error) {
  WriteWhole(Stream::kErr, texts::Fill(Words().reportNotWritten,
                                       {ControlsEscaped(file), texts::Reason(error, Words())}) +
                               "\n");
}

int Run(const Options& options, const std::vector<std::string>& args) {
  if (options.json || !options.report.empty()) {
    if (const std::string why = StartDigests(); !why.empty()) {
      WriteWhole(Stream::kErr, "kartolov-cli: " + why + "\n");
      return 1;
    }
  }
  DfxmlReport report;
  if (!options.report.empty()) {
    if (const std::error_code error =
            report.Begin(PathFromText(options.report), CommandLineText("kartolov-cli", args))) {
      ReportFailed(options.report, error);
      return 1;
    }
  }
  // Made before it is resolved, so that a ".." in it is taken as the system takes it.
  if (!options.dryRun) {
    if (const std::error_code error = MakeOutputRoot(options.outputRoot)) {
      const std::string folder = PathText(ResolvedFolder(options.outputRoot));
      WriteWhole(Stream::kErr,
                 ControlsEscaped(texts::OutputFolderFailed(folder, error, Words())) + "\n");
      return 1;
    }
  }
  const std::filesystem::path root = ResolvedFolder(options.outputRoot);
  AnalysisOptions chosen;
  const unsigned cores = UsableProcessors();
  chosen.HelperThreads = cores > 1 ? std::min(cores, kMaxHelpers) : 0;
  chosen.MaxOutputBytes = options.maxOutput;
  chosen.Deep = options.deep;
  chosen.KeepInner = options.inner;
  chosen.OriginalNames = options.names;
  chosen.ChosenKinds = options.kinds;
  chosen.MinPictureSize = options.minSize;
  chosen.DryRun = options.dryRun;
  chosen.Part = options.part;
  chosen.Words = &Words();
  AnalysisState state(std::move(chosen));
  // A part reads only the pages it looks at, not the whole input as a run of all of it does.
  if (options.part) state.LoadInput = FileBytes::LoadOnDemand;
  // One run may name the same file thousands of times: each folder search starts where the last
  // one of that name ended.
  state.RememberFreeSuffixes = true;
  ConsoleDisplay display(state, options, options.report.empty() ? nullptr : &report);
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
  if (!options.report.empty()) {
    if (const std::error_code error = report.Finish()) {
      ReportFailed(options.report, error);
      status = 1;
    }
  }
  return display.ListFailed() ? 1 : status;
}

}  // namespace
}  // namespace kartolov::cli

int main(int argc, char** argv) {
  using namespace kartolov::cli;
  if (const std::error_code error = PrepareConsole()) {
    WriteWhole(
        Stream::kErr,
        kartolov::texts::Fill(Words().noDevNull, {kartolov::texts::Reason(error, Words())}) + "\n");
    return 1;
  }
  const std::vector<std::string> args = Utf8Arguments(argc, argv);
  const ParsedArguments parsed = ParseArguments(args);
  switch (parsed.action) {
    case ParsedArguments::Action::kHelp:
      return PrintOut(Usage(), Words().help) ? 1 : 0;
    case ParsedArguments::Action::kVersion:
      return PrintOut("kartolov-cli " KARTOLOV_VERSION "\n", Words().version) ? 1 : 0;
    case ParsedArguments::Action::kBadUsage:
      WriteWhole(Stream::kErr, BadUsageText(parsed.whyBad));
      return 2;
    case ParsedArguments::Action::kRun:
      break;
  }
  return Run(parsed.options, args);
}
