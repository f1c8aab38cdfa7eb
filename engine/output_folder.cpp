#include <string>

#include "analysis.h"
#include "folder_name.h"

namespace kartolov {
namespace {

// The part of the path after its last separator. Both separators count, so the name can never
// lead out of the output root.
std::filesystem::path::string_type FileNameOf(const std::filesystem::path& path) {
  const auto& text = path.native();
  const auto cut = text.find_last_of(std::filesystem::path::string_type{'\\', '/'});
  return cut == text.npos ? text : text.substr(cut + 1);
}

// Makes the folder unless something already stands at its path. Returns true when made; false
// with no error when the name is taken; false with an error when making it failed.
bool TryMakeFolder(const std::filesystem::path& folder, std::error_code& error) {
  error.clear();
  if (std::filesystem::symlink_status(folder, error).type() !=
      std::filesystem::file_type::not_found) {
    return false;  // taken, or error set when it could not even be looked at
  }
  error.clear();
  if (std::filesystem::create_directory(folder, error)) return true;
  // Made by someone else in the meantime: just as taken.
  if (!error || error == std::errc::file_exists) error.clear();
  return false;
}

}  // namespace

bool MakeOutputFolder(AnalysisState& state, const std::filesystem::path& path,
                      const std::filesystem::path& outputRoot, std::error_code& error) {
  const auto fileName = FileNameOf(path);
  if (fileName.empty() || fileName == std::filesystem::path(".").native() ||
      fileName == std::filesystem::path("..").native()) {
    error = std::make_error_code(std::errc::invalid_argument);
    state.OutDir = outputRoot / fileName;
    return false;
  }
  // The name holds no separator and, on Windows, no drive colon: appending it stays inside.
  const std::filesystem::path base = outputRoot / FolderNameFor(fileName);
  state.OutDir = base;
  for (int suffix = 1;; ++suffix) {
    if (!LeavesRoomForPictures(state.OutDir)) {
      error = std::make_error_code(std::errc::filename_too_long);
      return false;
    }
    if (TryMakeFolder(state.OutDir, error)) return true;
    if (error) return false;
    if (suffix > kLastFolderSuffix) break;
    state.OutDir = base;
    state.OutDir += ".";
    state.OutDir += std::to_string(suffix);
  }
  state.OutDir = base;
  error = std::make_error_code(std::errc::file_exists);
  return false;
}

}  // namespace kartolov
