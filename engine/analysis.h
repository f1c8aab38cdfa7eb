#pragma once
// The extraction engine: one analysis reads a file whole, makes a fresh output folder, runs the
// seven picture kinds in table order through their search methods and writes every picture found
// byte for byte. It reports only through an AnalysisDisplay. Texts are UTF-8.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "file_bytes.h"
#include "output_folder.h"
#include "output_limits.h"
#include "picture_names.h"
#include "picture_writes.h"
#include "signature_index.h"
#include "texts.h"

namespace kartolov {

// What a walk of the picture's own structure knows of it besides its bytes (deep mode).
struct PictureDetails {
  std::vector<std::size_t> alsoAt;  // other places in the input that hold the same bytes
  std::uint32_t width = 0;          // from a raster header; 0 where none gives them
  std::uint32_t height = 0;
  // For a picture from inside containers: their steps from the input inward
  // ("zip:word/media/image1.png"), and the outermost one's place in the input.
  std::vector<std::string> in;
  std::optional<std::size_t> offset;
  // With KeepInner, for a picture that lies inside another one written: that one's file name.
  std::string inside;
  // For a picture from a file a file system holds (or from inside such a file): the file's path
  // there ("/DCIM/IMG_0042.JPG", UTF-8), and whether the file was deleted.
  std::string name;
  bool deleted = false;
  bool startsFile = false;  // it begins that file where it lies in it, and so is the file
  // With a part (AnalysisOptions::Part), what gathering the parts needs: the place it is numbered
  // by (the outermost container's place in the input, the stream's place in it, ... its own
  // offset in the innermost stream), and where its first byte lies in the input when it was
  // found in the input itself or in a partition (a stream that is a stretch of the input).
  std::vector<std::size_t> place;
  std::optional<std::size_t> at;
};

// One picture numbered, as the engine knows it once its file is done.
struct PictureRecord {
  std::filesystem::path file;
  std::error_code error;   // the file could not be written, and nothing of it is left
  std::string ext;         // ".png"
  std::size_t offset = 0;  // where it lies in the input
  std::size_t length = 0;
  PictureDetails details;
};

// Where the running search stands: at offset in the input of size bytes, in step `step` of
// `steps` (a row of the table; in deep mode a kind's signature or a container's).
struct SearchProgress {
  std::size_t step = 0;
  std::size_t steps = 0;
  std::size_t offset = 0;
  std::size_t size = 0;
};

// What the engine shows while it works; the main window, the command line and the tests each
// provide one.
class AnalysisDisplay {
 public:
  virtual ~AnalysisDisplay() = default;

  virtual void ShowBusy(bool on) = 0;
  virtual void ClearPictures() = 0;
  virtual void ShowPictureCount(std::string_view text) = 0;
  virtual void ShowFile(std::string_view path) = 0;
  virtual void ShowStatus(std::string_view text) = 0;
  virtual void AddPicture(std::string_view name) = 0;
  virtual void EnableOpenFolder(bool on) = 0;
  // Gives waiting events a turn; the engine calls it once per candidate, which can be millions
  // of times. Returns false when the analysis must stop at once: it then closes what it holds,
  // writes nothing more and makes no further call on the display. Only every pumpStride-th call
  // reaches Pump, so that a display with nothing to do on most calls costs the engine not even a
  // call on those.
  [[nodiscard]] bool PumpEvents() { return !PumpDue() || Pump(); }
  // PumpEvents made by a search that stands at progress: a call that reaches Pump shows the
  // progress first, so that the display knows it whenever it looks, at no call per candidate.
  [[nodiscard]] bool PumpEvents(const SearchProgress& progress) {
    if (!PumpDue()) return true;
    ShowProgress(progress);
    return Pump();
  }

  // Where the running search stands: before each Pump its PumpEvents reach, and where each row
  // of the default mode ended.
  virtual void ShowProgress(const SearchProgress& /*progress*/) {}
  // Right before PictureFileDone of a picture whose file was written whole: the bytes the file
  // holds, valid only during the call, for a display that hashes them.
  virtual void PictureBytes(ByteView /*bytes*/) {}
  // After each picture's file: written whole (no error), or not written and nothing of it left.
  virtual void PictureFileDone(const std::filesystem::path& /*file*/, std::error_code /*error*/) {}
  // Right after PictureFileDone, with where the picture lies in the input; in a dry run, where
  // no file is written, once the picture is numbered.
  virtual void PictureDone(const PictureRecord& /*record*/) {}
  // Once the searches of an analysis have run to their end (not stopped, the input whole), all
  // the input's bytes, valid only during the call, for a display that hashes them.
  virtual void InputBytes(ByteView /*input*/) {}

 protected:
  explicit AnalysisDisplay(std::int32_t pumpStride = 1) : pumpStride_(pumpStride) {}

  // What PumpEvents does when a call reaches the display; the same answer.
  [[nodiscard]] virtual bool Pump() = 0;
  // From now on every stride-th call reaches Pump.
  void SetPumpStride(std::int32_t stride) { pumpStride_ = callsBeforePump_ = stride; }
  // The next PumpEvents reaches Pump, whatever the stride.
  void PumpAtNextCall() { callsBeforePump_ = 1; }

 private:
  // Whether this call of PumpEvents is the one that reaches Pump.
  bool PumpDue() {
    if (--callsBeforePump_ > 0) return false;
    callsBeforePump_ = pumpStride_;
    return true;
  }

  std::int32_t pumpStride_;
  std::int32_t callsBeforePump_ = 1;
};

// Shows nothing and never asks to stop: for running analyses with no one to show them to
// (benchmarks, tests), overriding only what is to be watched.
class SilentDisplay : public AnalysisDisplay {
 public:
  explicit SilentDisplay(std::int32_t pumpStride = 1) : AnalysisDisplay(pumpStride) {}
  void ShowBusy(bool) override {}
  void ClearPictures() override {}
  void ShowPictureCount(std::string_view) override {}
  void ShowFile(std::string_view) override {}
  void ShowStatus(std::string_view) override {}
  void AddPicture(std::string_view) override {}
  void EnableOpenFolder(bool) override {}
  bool Pump() override { return true; }
};

// The writer every analysis uses unless told otherwise: the new file `name` in the folder,
// written whole under a temporary name and then given its own; on any failure nothing of it left.
std::error_code WritePictureFile(OutputFolder& folder, const std::string& name, ByteView bytes);

// Loads the input of an analysis, given its path, as FileBytes::Load does.
using InputLoader = std::function<FileBytes(const std::filesystem::path&, std::error_code&)>;

// One part of an input (--range): pictures and containers are looked for only where their first
// byte lies in it, and read on past its end; the whole input stays readable.
struct InputPart {
  std::uint64_t start = 0;
  std::uint64_t length = 0;  // may run past the input's end
  bool Holds(std::uint64_t at) const { return at >= start && at - start < length; }
  bool operator==(const InputPart&) const = default;
};

// Ranges of one buffer deep mode searched in a part, by their place in the input: what the
// parts searched after or before it need to keep the pictures one whole analysis keeps.
struct PartClaims {
  std::vector<std::string> in;  // the steps to the buffer: none for the input, "mbr:2" ...
  using Ranges = std::vector<std::pair<std::uint64_t, std::uint64_t>>;  // start, length
  Ranges spans;    // pictures found in the part that run on past its end
  Ranges carried;  // bytes its containers or rebuilt pictures hold, not all in the part
  Ranges leftOut;  // bytes its containers leave out of the streams they hand over
  // The fragments of each picture it rebuilt: one whose fragment ends where a file's run ends
  // lies in that file and is none, else what lies in its fragments is part of it.
  std::vector<Ranges> rebuilt;
};

// What the caller of analyses chose; the same for every analysis of one AnalysisState.
struct AnalysisOptions {
  // Every picture measured by its format's own structure, of every kind deep mode knows, instead
  // of the seven rows of the window program.
  bool Deep = false;
  // In deep mode, the pictures that lie inside others (thumbnails in a JPEG, an icon's frames)
  // written too, each as its own file, instead of kept only as part of the one around them.
  bool KeepInner = false;
  // Which pictures are numbered and written: those of the extensions chosen (".png"; none
  // chosen: every kind) of at least MinPictureSize bytes.
  std::set<std::string> ChosenKinds;
  std::uint64_t MinPictureSize = 0;
  // Pictures from a file system's files written under their paths there, in folders mirroring
  // theirs (PictureNames), instead of as PicNNN.
  bool OriginalNames = false;
  // Numbers and reports the pictures as an analysis would write them, but makes no folder and
  // writes no file.
  bool DryRun = false;
  // The most one analysis may write: unset, DefaultOutputBudget of the input; 0, no budget.
  std::optional<std::uint64_t> MaxOutputBytes;
  // Threads besides the analysing one that may mark the index and write large pictures: none
  // in the window program, whose analysis runs on its one thread.
  unsigned HelperThreads = 0;
  // The language of the texts shown: the window's is Russian always.
  const texts::Texts* Words = &texts::kRussian;
  // Only this part of each input (--range); unset: all of it.
  std::optional<InputPart> Part;
};

// The numbers of one analysis's pictures and the account of their writes.
struct PictureNumbering {
  // Counts past 32767 so that numbering goes on and no picture is dropped.
  std::int64_t PicCount = 0;
  std::int64_t FailedWrites = 0;  // pictures listed whose file could not be written
  std::error_code FirstWriteError;
  // What the running analysis may still write, and the pictures it left out to keep to that.
  OutputLimits Limits;
  // What is known of each picture handed over for writing and not yet taken back, in that order.
  std::deque<PictureRecord> Handed;
  PictureWriter WritePicture = WritePictureFile;  // the fuzzer keeps pictures in memory
  PictureWrites Writes;
  PictureNames Names;  // with OriginalNames, the paths taken

  // Numbering from 1, no failures yet, the writes ready with up to helperThreads threads and
  // limits as what may be written.
  void Start(OutputLimits limits, unsigned helperThreads);
};

// One set of values shared by the steps of an analysis; owned by whoever runs analyses.
struct AnalysisState {
  explicit AnalysisState(AnalysisOptions options = {}) : Options(std::move(options)) {}

  const AnalysisOptions Options;
  // How AnalyzeFile loads its input: the command line loads each file of a folder tree through
  // the folders it holds.
  InputLoader LoadInput = FileBytes::Load;
  FileBytes Input;  // keeps FileData alive while an analysis runs
  ByteView FileData;
  // The input's file name as AnalyzeFile was given it (UTF-8): deep mode opens a format that has
  // no signature (a .br) only where the name says so.
  std::string InputName;
  // Where each row's signature may begin in FileData, marked in one pass for all seven rows.
  SignatureIndex Signatures;
  std::filesystem::path OutDir;
  OutputFolder Folder;  // OutDir, held open while the analysis writes into it
  // The suffix OutDir got (0: the bare name), and the lowest suffix that may still be free for
  // each base path, for callers that make many folders in one run (the command line): the
  // search for a free name then starts there. The window starts from the bare name each time,
  // since the user may remove folders between analyses.
  std::filesystem::path OutDirBase;
  int OutDirSuffix = 0;
  bool RememberFreeSuffixes = false;
  std::map<std::filesystem::path, int> FreeSuffixFrom;
  // Declared after Input, so that its writes are destroyed first: writes still running then
  // read from the input's mapping.
  PictureNumbering Numbering;
  // What deep mode could not search inside containers, said after the analysis; empty if none.
  std::string Notes;
  // Its reasons, as keys for scripts ("stream_cut"), in the sentence's order.
  std::vector<std::string> NotSearched;
  // With a part in deep mode, for each buffer split among parts, what the other parts need.
  std::vector<PartClaims> Claims;
  // Set when deep mode could not have the memory for some of what it was to search: the analysis
  // ends as not finished, and the pictures written stay.
  bool OutOfMemory = false;

  bool StopRequested = false;  // set when PumpEvents asked the analysis to stop
  // Set when pages of the mapped input vanished under the analysis (another program cut the file
  // short): the analysis ends as failed, and the pictures written before stay.
  bool InputShrank = false;
};

enum class AnalysisOutcome {
  kFinished,            // every row ran and every picture found was written (maybe none)
  kSomeNotWritten,      // every row ran, but FailedWrites pictures could not be written
  kNotFinished,         // the memory for part of the search could not be had (OutOfMemory)
  kInputFailed,         // the input could not be opened or read, or shrank while it was read
  kOutputFolderFailed,  // no output folder could be made
  kStopped,             // the display asked to stop
};

// Runs one whole analysis of the file at path, making its output folder inside outputRoot.
AnalysisOutcome AnalyzeFile(AnalysisState& state, AnalysisDisplay& display,
                            const std::filesystem::path& path,
                            const std::filesystem::path& outputRoot);

// Numbers pictures from 1 and runs the seven rows in table order over state.FileData, writing
// into state.OutDir; stops after the PumpEvents that asks to (state.StopRequested), or when pages
// of the input were replaced since AnalyzeFile began (state.InputShrank, see input_fault.h).
void RunPictureKinds(AnalysisState& state, AnalysisDisplay& display);
// What every run of kinds does first: numbering from 1, no failures yet, the writes ready and
// the output limits measured for state.FileData and the output folder.
void StartNumbering(AnalysisState& state);

// The folder suffix counter is 16-bit signed: name.1 up to name.32767.
inline constexpr int kLastFolderSuffix = 32767;

// Makes state.OutDir a new, empty folder inside outputRoot named after the file at path (name,
// name.1, name.2, ...; on Windows a name that would be a device or lose characters is changed,
// see folder_name.h); in a dry run only finds the first of those names that nothing takes. Returns
// false, with error set, when no folder could be made: file_exists with OutDir the bare name when
// every name is taken, filename_too_long when the path would leave no room for the pictures inside.
bool MakeOutputFolder(AnalysisState& state, const std::filesystem::path& path,
                      const std::filesystem::path& outputRoot, std::error_code& error);
// Removes state.OutDir if no picture stands in it, and lets it go; its name is then free for the
// next folder of that name.
void RemoveOutputFolderIfEmpty(AnalysisState& state);

// Whether pictures of the extension ext (".png") are among those to number and write; and
// whether a picture of that extension and of size bytes is one of them.
bool IsKindChosen(const AnalysisOptions& options, std::string_view ext);
bool IsChosen(const AnalysisOptions& options, std::string_view ext, std::size_t size);

// Numbers, lists and writes one picture of the extension ext (".png"), a view into
// state.FileData (unless it is not chosen, or a dry run). With helper threads for
// writing (state.Numbering.Writes) the file may still be being written when this returns;
// PictureFileDone comes for each picture in order, once its file is done. Once pages of the
// input were replaced, it emits nothing and sets state.InputShrank.
void EmitPicture(AnalysisState& state, AnalysisDisplay& display, std::string_view ext,
                 ByteView picture, PictureDetails details = {});
// Waits until every picture emitted is written and counted; reports them to the display unless
// the analysis was stopped. A picture lost because the input shrank (its write met a vanished or
// a replaced page) sets state.InputShrank and is not reported: the analysis's end says why.
void FinishWrites(AnalysisState& state, AnalysisDisplay& display);

// Where the signatures of all rows of the picture kind table may begin in data (slot = row).
SignatureIndex IndexAllSignatures(ByteView data, unsigned helperThreads = 0);
// "Pic" and the number with at least three digits, then the extension: Pic007.gif, Pic1000.bmp.
std::string PictureName(std::int64_t number, std::string_view ext);
// The file EmitPicture writes the picture of that number under, taking it in names: PictureName,
// or with OriginalNames the path its file system gave it ('/'-joined, made safe), and for one that
// lies inside a named file "<that file's path>.PicNNN.ext", beside it.
std::string PictureFileName(const AnalysisOptions& options, PictureNames& names,
                            std::int64_t number, std::string_view ext,
                            const PictureDetails& details);

// UTF-8 text for a path and back; paths stay in the platform's own form otherwise.
std::string PathText(const std::filesystem::path& path);
std::filesystem::path PathFromText(std::string_view utf8);

}  // namespace kartolov
