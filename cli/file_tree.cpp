#include "file_tree.h"

#include "output_folder.h"

namespace kartolov::cli {

std::error_code MakeFolders(const std::filesystem::path& root,
                            const std::filesystem::path& relative,
                            std::filesystem::path& failedFolder) {
  std::filesystem::path parent = root;
  for (const std::filesystem::path& name : relative) {
    failedFolder = parent / name;
    std::error_code error;
    OutputFolder folder;
    if (!folder.Make(parent, name, error) && !error) {
      // Something stands there already: a folder of the tree made for an earlier file, or
      // anything else, which must not be entered.
      const auto status = std::filesystem::symlink_status(failedFolder, error);
      if (!error && !std::filesystem::is_directory(status))
        error = std::make_error_code(std::errc::not_a_directory);
    }
    if (error) return error;
    parent = failedFolder;
  }
  return {};
}

}  // namespace kartolov::cli
