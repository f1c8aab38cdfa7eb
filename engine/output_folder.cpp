#include <algorithm>
#include <string>

#include "analysis.h"
#include "folder_name.h"

namespace kartolov {
namespace {

// The part of the path after its last separator: a slash, and on Windows a backslash too. Cut
// at exactly the system's separators, the name can never lead out of the output root, and a
// name that merely holds a backslash elsewhere stays whole.
std::filesystem::path::string_type FileNameOf(const std::filesystem::path& path) {
#ifdef _WIN32
  const std::filesystem::path::string_type separators{L'\\', L'/'};
#else
  const std::filesystem::path::string_type separators{'/'};
#endif
  const auto& text = path.native();
  const auto cut = text.find_last_of(separators);
  return cut == text.npos ? text : text.substr(cut + 1);
}

std::filesystem::path::string_type WithSuffix(const std::filesystem::path::string_type& base,
                                              int suffix) {
  if (suffix == 0) return base;
  std::string dotted(1, '.');
  dotted += std::to_string(suffix);
  return base + std::filesystem::path(dotted).native();
}

// Whether nothing stands at path, so that a folder could be made there; error set when the
// system cannot tell.
bool NothingAt(const std::filesystem::path& path, std::error_code& error) {
  const std::filesystem::file_status status = std::filesystem::symlink_status(path, error);
  if (error == std::errc::no_such_file_or_directory) error.clear();
  return !error && status.type() == std::filesystem::file_type::not_found;
}

// Makes the folder `name` inside root and holds it open; in a dry run only looks whether the
// name is free.
bool TakeFolderName(AnalysisState& state, const std::filesystem::path& root,
                    const std::filesystem::path::string_type& name, std::error_code& error) {
  if (state.Options.DryRun) return NothingAt(root / name, error);
  return state.Folder.Make(root, name, error);
}

}  // namespace

bool MakeOutputFolder(AnalysisState& state, const std::filesystem::path& path,
                      const std::filesystem::path& outputRoot, std::error_code& error) {
  state.Folder.Close();
  const auto fileName = FileNameOf(path);
  if (fileName.empty() || fileName == std::filesystem::path(".").native() ||
      fileName == std::filesystem::path("..").native()) {
    error = std::make_error_code(std::errc::invalid_argument);
    state.OutDir = outputRoot / fileName;
    return false;
  }
  // The name holds no separator and, on Windows, no drive colon: it stays inside the root.
  const auto base = FolderNameFor(fileName);
  const std::filesystem::path basePath = outputRoot / base;
  int& freeFrom = state.FreeSuffixFrom[basePath];
  if (!state.RememberFreeSuffixes) freeFrom = 0;
  for (int suffix = freeFrom; suffix <= kLastFolderSuffix; ++suffix) {
    const auto name = WithSuffix(base, suffix);
    state.OutDir = outputRoot / name;
    if (!LeavesRoomForPictures(state.OutDir)) {
      error = std::make_error_code(std::errc::filename_too_long);
      return false;
    }
    if (TakeFolderName(state, outputRoot, name, error)) {
      state.OutDirBase = basePath;
      state.OutDirSuffix = suffix;
      freeFrom = suffix + 1;
      return true;
    }
    if (error) return false;
  }
  freeFrom = kLastFolderSuffix + 1;
  state.OutDir = basePath;
  error = std::make_error_code(std::errc::file_exists);
  return false;
}

void RemoveOutputFolderIfEmpty(AnalysisState& state) {
  // A dry run made no folder, but one with no picture would have gone again.
  const bool gone =
      state.Options.DryRun ? state.Numbering.PicCount == 0 : state.Folder.RemoveIfEmptyAndClose();
  if (!gone) return;
  // Its name is free again: the next folder of that name takes it once more.
  int& freeFrom = state.FreeSuffixFrom[state.OutDirBase];
  freeFrom = std::min(freeFrom, state.OutDirSuffix);
}

OutputFolder::InHand* OutputFolder::TakeSlot(std::string_view temporaryName) noexcept {
  if (abandoning_ || temporaryName.size() >= InHand::kNameSize) return nullptr;
  for (InHand& slot : inHand_) {
    bool expected = false;
    if (!slot.used.compare_exchange_strong(expected, true)) continue;
    std::fill(std::copy(temporaryName.begin(), temporaryName.end(), slot.name.begin()),
              slot.name.end(), '\0');
    slot.named = true;
    return &slot;
  }
  return nullptr;  // more writers at once than any analysis starts
}

std::string OutputFolder::TemporaryNameFor(const std::string& name) {
  std::string plain = "." + name + ".part";
  const bool ascii = std::all_of(name.begin(), name.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii && name.find('/') == std::string::npos && plain.size() < InHand::kNameSize)
    return plain;
  // Picture names end in their kind's extension, so ".7.part" is never one's plain one.
  std::string numbered(1, '.');
  numbered += std::to_string(++temporaries_);
  numbered += ".part";
  return numbered;
}

bool OutputFolder::AnyInHand() const noexcept {
  return std::any_of(inHand_.begin(), inHand_.end(),
                     [](const InHand& slot) { return slot.used.load(); });
}

void OutputFolder::FreeSlot(InHand* slot) noexcept {
  slot->named = false;
  slot->used = false;
}

}  // namespace kartolov
