#include <cerrno>
#include <fstream>

#include "analysis.h"
#include "input_fault.h"

namespace kartolov {

std::error_code WritePictureFile(const std::filesystem::path& file, ByteView bytes) {
  errno = 0;
  {
    std::ofstream out;
    // Unbuffered, so the bytes go from the mapped input straight to the system: a page of the
    // input that vanished meanwhile (the file shrank) then fails the write with an error instead
    // of faulting in a copy of our own while the file is open.
    out.rdbuf()->pubsetbuf(nullptr, 0);
    out.open(file, std::ios::binary | std::ios::trunc);
    if (out) {
      out.write(reinterpret_cast<const char*>(bytes.data()),
                static_cast<std::streamsize>(bytes.size()));
      out.close();
    }
    // Pages of the input that vanished meanwhile read as zeros: such a file must not stay.
    if (out && !InputPagesReplaced()) return {};
  }
  // The stream keeps no error code; errno still holds the failed call's (ENOSPC, EFBIG, ...).
  const std::error_code error = errno != 0 ? std::error_code(errno, std::generic_category())
                                           : std::make_error_code(std::errc::io_error);
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
  return error;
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
  while (auto written = state.Writes.TakeWritten(waitForAll)) {
    // Writing from a page that vanished fails with bad_address; a write that may have read
    // replaced pages fails too, with whatever error its writer gives.
    const bool lostToShrinking =
        written->error && (written->error == std::errc::bad_address || InputPagesReplaced());
    if (lostToShrinking) state.InputShrank = true;
    if (written->error && state.FailedWrites++ == 0) state.FirstWriteError = written->error;
    if (!state.StopRequested && !lostToShrinking)
      display.PictureFileDone(written->file, written->error);
  }
}

}  // namespace

void EmitPicture(AnalysisState& state, AnalysisDisplay& display, ByteView picture) {
  // The bytes that made this a picture may be zeros put in for vanished pages.
  if (InputPagesReplaced()) {
    state.InputShrank = true;
    return;
  }
  ++state.PicCount;
  const std::string name = PictureName(state.PicCount, state.PicExt);
  display.AddPicture(name);
  state.Writes.Write(state.OutDir / name, picture, state.WritePicture);
  TakeWritten(state, display, false);
}

void FinishWrites(AnalysisState& state, AnalysisDisplay& display) {
  TakeWritten(state, display, true);
}

}  // namespace kartolov
