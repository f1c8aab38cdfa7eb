#include "analysis.h"
#include "input_fault.h"

namespace kartolov {

std::error_code WritePictureFile(OutputFolder& folder, const std::string& name, ByteView bytes) {
  return folder.WriteNew(name, bytes);
}

std::string PictureName(std::int64_t number, std::string_view ext) {
  std::string digits = std::to_string(number);
  if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
  return "Pic" + digits + std::string(ext);
}

namespace {

// Counts the pictures whose files are done, oldest first, and tells the display of each (a
// stopped analysis makes no more display calls; a picture lost to the input's shrinking is told
// once for all by the analysis's end).
void TakeWritten(AnalysisState& state, AnalysisDisplay& display, bool waitForAll) {
  PictureNumbering& numbering = state.Numbering;
  while (auto written = numbering.Writes.TakeWritten(waitForAll)) {
    // Writing from a page that vanished fails with bad_address; a write that may have read
    // replaced pages fails too, with whatever error its writer gives.
    const bool lostToShrinking =
        written->error && (written->error == std::errc::bad_address || InputPagesReplaced());
    if (lostToShrinking) state.InputShrank = true;
    if (written->error && numbering.FailedWrites++ == 0) numbering.FirstWriteError = written->error;
    PictureRecord record = std::move(numbering.Handed.front());
    numbering.Handed.pop_front();
    if (state.StopRequested || lostToShrinking) continue;
    // The bytes are still those written: the searches keep them until the write is taken back.
    if (!written->error) display.PictureBytes(written->bytes);
    display.PictureFileDone(written->file, written->error);
    record.file = std::move(written->file);
    record.error = written->error;
    display.PictureDone(record);
  }
}

}  // namespace

std::string PictureFileName(const AnalysisOptions& options, PictureNames& names,
                            std::int64_t number, std::string_view ext,
                            const PictureDetails& details) {
  std::string numbered = PictureName(number, ext);
  if (!options.OriginalNames) return numbered;
  const std::string path = SafeRelativePath(details.name);
  if (path.empty()) return names.Take(numbered, numbered);
  const std::string wanted =
      details.startsFile ? WithKindExtension(path, ext) : path + "." + numbered;
  return names.Take(wanted, numbered);
}

bool IsKindChosen(const AnalysisOptions& options, std::string_view ext) {
  return options.ChosenKinds.empty() || options.ChosenKinds.contains(std::string(ext));
}

bool IsChosen(const AnalysisOptions& options, std::string_view ext, std::size_t size) {
  return size >= options.MinPictureSize && IsKindChosen(options, ext);
}

void EmitPicture(AnalysisState& state, AnalysisDisplay& display, std::string_view ext,
                 ByteView picture, PictureDetails details) {
  // The bytes that made this a picture may be zeros put in for vanished pages.
  if (InputPagesReplaced()) {
    state.InputShrank = true;
    return;
  }
  if (!IsChosen(state.Options, ext, picture.size())) return;
  // The window program's rows look at every candidate: a part keeps those that begin in it.
  if (const std::optional<InputPart>& part = state.Options.Part;
      part && !state.Options.Deep &&
      !part->Holds(static_cast<std::size_t>(picture.data() - state.FileData.data())))
    return;
  PictureNumbering& numbering = state.Numbering;
  ++numbering.PicCount;
  const std::string name =
      PictureFileName(state.Options, numbering.Names, numbering.PicCount, ext, details);
  display.AddPicture(name);
  // Left out when it would pass what the analysis may write: listed, counted, never begun.
  if (!numbering.Limits.Take(picture.size())) {
    ++numbering.FailedWrites;
    return;
  }
  PictureRecord record{
      {},
      {},
      std::string(ext),
      details.offset.value_or(static_cast<std::size_t>(picture.data() - state.FileData.data())),
      picture.size(),
      std::move(details)};
  if (state.Options.DryRun) {
    record.file = PictureFilePath(state.OutDir, name);
    return display.PictureDone(record);
  }
  numbering.Handed.push_back(std::move(record));
  numbering.Writes.Write(state.Folder, state.OutDir, name, picture, numbering.WritePicture);
  TakeWritten(state, display, false);
}

void FinishWrites(AnalysisState& state, AnalysisDisplay& display) {
  TakeWritten(state, display, true);
}

}  // namespace kartolov
