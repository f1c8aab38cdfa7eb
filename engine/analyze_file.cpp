#include <array>
#include <new>

#include "analysis.h"
#include "classic/row_values.h"
#include "deep/deep_analysis.h"
#include "input_fault.h"
#include "texts.h"

namespace kartolov {
namespace {

// Lets the input go, and what describes it.
void ReleaseInput(AnalysisState& state) {
  state.Input = {};
  state.FileData = {};
  state.Signatures = {};
}

// What the output folder is named after: the file, or "stdin" for standard input.
std::filesystem::path NamedFolderAfter(const std::filesystem::path& path) {
  return NamesStandardInput(path) ? std::filesystem::path("stdin") : path;
}

// Indexes the signatures of the loaded input. The index takes one byte per 64 of the input; when
// even that does not fit (a huge input in a 32-bit process), the input counts as too large.
std::error_code BuildIndex(AnalysisState& state) {
  try {
    state.Signatures = IndexAllSignatures(state.FileData, state.Options.HelperThreads);
    return {};
  } catch (const std::bad_alloc&) {
    ReleaseInput(state);
    return std::make_error_code(std::errc::not_enough_memory);
  }
}

// Ends an analysis that could not run, or not to its end: the reason shown, the display back to
// normal; the output folder can be opened when pictures stand in it.
AnalysisOutcome Fail(AnalysisDisplay& display, const std::string& status, AnalysisOutcome outcome,
                     bool openFolder = false) {
  display.ShowStatus(status);
  display.EnableOpenFolder(openFolder);
  display.ShowBusy(false);
  return outcome;
}

// The closing status of an analysis that found pictures: the folder, after what could not be
// written, if anything.
std::string ResultStatus(const AnalysisState& state, std::int64_t written) {
  const std::string folder = written > 0 ? PathText(state.OutDir) : std::string();
  const PictureNumbering& numbering = state.Numbering;
  if (numbering.FailedWrites == 0) return folder;
  const texts::Texts& words = *state.Options.Words;
  const OutputLimits& limits = numbering.Limits;
  const std::int64_t failed = numbering.FailedWrites - limits.LeftOut();
  std::string text;
  if (failed > 0)
    text = texts::NotWritten(failed, numbering.PicCount, numbering.FirstWriteError, words);
  if (limits.LeftOut() > 0) {
    if (!text.empty()) text += ". ";
    text += texts::LeftOut(limits.LeftOut(), numbering.PicCount,
                           limits.OverBudget() > 0 ? limits.Budget() : std::nullopt,
                           limits.OverReserve() > 0, words);
  }
  if (!folder.empty()) text += texts::FolderAfterFailures(folder, words);
  return text;
}

// The input lost pages under the analysis: what was read after that may be zeros, so the
// analysis counts as failed; the pictures written before stay (and were reported).
AnalysisOutcome ShowInputShrank(AnalysisState& state, AnalysisDisplay& display,
                                const std::string& pathText) {
  RemoveOutputFolderIfEmpty(state);
  state.Folder.Close();
  return Fail(display,
              texts::InputFailed(pathText, std::make_error_code(std::errc::bad_address),
                                 *state.Options.Words),
              AnalysisOutcome::kInputFailed,
              state.Numbering.PicCount > state.Numbering.FailedWrites);
}

AnalysisOutcome ShowResult(AnalysisState& state, AnalysisDisplay& display,
                           const std::string& pathText) {
  const PictureNumbering& numbering = state.Numbering;
  const std::int64_t written = numbering.PicCount - numbering.FailedWrites;
  if (written == 0) RemoveOutputFolderIfEmpty(state);
  state.Folder.Close();
  if (!state.Notes.empty()) display.ShowStatus(state.Notes);
  if (numbering.PicCount == 0) {
    display.ShowStatus(state.Options.Words->nothingFound);
  } else {
    display.ShowPictureCount(std::string(state.Options.Words->pictures) +
                             std::to_string(numbering.PicCount));
    display.ShowStatus(ResultStatus(state, written));
  }
  if (state.OutOfMemory) display.ShowStatus(texts::OutOfMemory(pathText, *state.Options.Words));
  display.EnableOpenFolder(written > 0);
  display.ShowBusy(false);
  if (state.OutOfMemory) return AnalysisOutcome::kNotFinished;
  return numbering.FailedWrites == 0 ? AnalysisOutcome::kFinished
                                     : AnalysisOutcome::kSomeNotWritten;
}

}  // namespace

SignatureIndex IndexAllSignatures(ByteView data, unsigned helperThreads) {
  std::array<ByteView, kPictureKinds.size()> signatures;
  for (std::size_t row = 0; row < kPictureKinds.size(); ++row)
    signatures[row] = kPictureKinds[row].Signature;
  return SignatureIndex(data, signatures, AvailableScanKernels().front(), helperThreads);
}

RowValues LoadRow(std::size_t row) {
  const PictureKind& kind = kPictureKinds[row];
  RowValues values;
  values.Index = row;
  values.Signature = kind.Signature;
  if (kind.Method == SearchMethod::kByTrailer) values.Trailer = kind.Trailer;
  if (kind.Method == SearchMethod::kBySize) {
    values.SizeOffset = kind.SizeOffset;
    values.SizeScale = kind.SizeScale;
    values.SizeBias = kind.SizeBias;
  }
  values.PicExt = std::string(kind.PicExt);
  values.Rule = kind.Rule;
  return values;
}

void RunSearch(AnalysisState& state, AnalysisDisplay& display, const RowValues& row,
               SearchMethod method) {
  switch (method) {
    case SearchMethod::kByTrailer:
      return FindByTrailer(state, display, row);
    case SearchMethod::kBySize:
      return FindBySize(state, display, row);
    case SearchMethod::kIconDir:
      return FindIconDir(state, display, row);
  }
}

void RunPictureKinds(AnalysisState& state, AnalysisDisplay& display) {
  // The rows share one index of all seven signatures: AnalyzeFile builds it before it makes the
  // output folder, other callers get it here.
  if (state.Signatures.Slot(state.FileData, kPictureKinds[0].Signature) == npos)
    state.Signatures = IndexAllSignatures(state.FileData, state.Options.HelperThreads);
  StartNumbering(state);
  for (std::size_t row = 0;
       row < kPictureKinds.size() && !state.StopRequested && !state.InputShrank; ++row) {
    RunSearch(state, display, LoadRow(row), kPictureKinds[row].Method);
  }
  FinishWrites(state, display);
  // The index describes the bytes FileData held when it was built: no later run may trust it.
  state.Signatures = {};
}

void PictureNumbering::Start(OutputLimits limits, unsigned helperThreads) {
  Writes.UseThreads(helperThreads);
  Limits = limits;
  PicCount = 0;
  FailedWrites = 0;
  FirstWriteError.clear();
  Names.Clear();
}

void StartNumbering(AnalysisState& state) {
  const std::uint64_t budget =
      state.Options.MaxOutputBytes.value_or(DefaultOutputBudget(state.FileData.size()));
  state.Numbering.Start(
      OutputLimits(budget == 0 ? std::nullopt : std::optional(budget), state.Folder.Space()),
      state.Options.HelperThreads);
  state.Notes.clear();
  state.NotSearched.clear();
  state.Claims.clear();
  state.OutOfMemory = false;
  state.StopRequested = false;
  state.InputShrank = InputPagesReplaced();  // marking an index may have met vanished pages
}

AnalysisOutcome AnalyzeFile(AnalysisState& state, AnalysisDisplay& display,
                            const std::filesystem::path& path,
                            const std::filesystem::path& outputRoot) {
  const std::string pathText = PathText(path);
  display.ShowBusy(true);
  display.ClearPictures();
  display.ShowPictureCount(state.Options.Words->pictures);
  display.ShowFile(pathText);
  display.ShowStatus(state.Options.Words->analysing);
  state.StopRequested = false;
  if (!display.PumpEvents()) {
    state.StopRequested = true;
    return AnalysisOutcome::kStopped;
  }

  std::error_code error;
  ForgetReplacedPages();  // those of an earlier input are no concern of this analysis
  state.Input = state.LoadInput(path, error);
  state.FileData = state.Input.View();
  state.InputName = PathText(path.filename());
  // Deep mode builds its own indexes, of more signatures.
  if (!error && !state.Options.Deep) error = BuildIndex(state);
  if (error) {
    return Fail(display, texts::InputFailed(pathText, error, *state.Options.Words),
                AnalysisOutcome::kInputFailed);
  }
  if (const std::optional<InputPart>& part = state.Options.Part;
      part && part->start != 0 && part->start >= state.FileData.size()) {
    const std::uint64_t size = state.FileData.size();
    ReleaseInput(state);
    return Fail(display, texts::PartPastEnd(pathText, part->start, size, *state.Options.Words),
                AnalysisOutcome::kInputFailed);
  }
  if (!MakeOutputFolder(state, NamedFolderAfter(path), outputRoot, error)) {
    ReleaseInput(state);
    const std::string status =
        error == std::errc::file_exists
            ? texts::AllFolderNamesTaken(PathText(state.OutDir), kLastFolderSuffix,
                                         *state.Options.Words)
            : texts::OutputFolderFailed(PathText(state.OutDir), error, *state.Options.Words);
    return Fail(display, status, AnalysisOutcome::kOutputFolderFailed);
  }

  if (state.Options.Deep) {
    error = deep::RunDeepKinds(state, display, deep::DeepKinds(), deep::DeepContainers());
    if (error) {
      ReleaseInput(state);
      RemoveOutputFolderIfEmpty(state);
      state.Folder.Close();
      return Fail(display, texts::InputFailed(pathText, error, *state.Options.Words),
                  AnalysisOutcome::kInputFailed);
    }
  } else {
    RunPictureKinds(state, display);
  }
  if (!state.StopRequested && !state.InputShrank) display.InputBytes(state.FileData);
  // The input is let go at once: nothing reads it after the searches, and holding it would keep
  // the user's file open (and locked, on Windows) until the next analysis.
  state.Input = {};
  state.FileData = {};
  if (state.StopRequested) {
    if (state.Numbering.PicCount == state.Numbering.FailedWrites) RemoveOutputFolderIfEmpty(state);
    state.Folder.Close();
    return AnalysisOutcome::kStopped;
  }
  if (state.InputShrank) return ShowInputShrank(state, display, pathText);
  return ShowResult(state, display, pathText);
}

}  // namespace kartolov
