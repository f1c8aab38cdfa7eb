#include <algorithm>

#include "file_tree.h"

namespace kartolov::cli {
namespace {

// Lists the folder at tree/relative, and every folder inside it.
void WalkFolder(const std::filesystem::path& tree, const std::filesystem::path& relative,
                std::vector<TreeEntry>& entries) {
  std::error_code error;
  std::filesystem::directory_iterator entry(tree / relative, error);
  for (; !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
    const std::filesystem::path inside = relative / entry->path().filename();
    std::error_code gone;  // a name that went since the listing is no file of the tree
    const std::filesystem::file_status status = entry->symlink_status(gone);
    if (std::filesystem::is_regular_file(status)) entries.push_back({inside, {}});
    if (std::filesystem::is_directory(status)) WalkFolder(tree, inside, entries);
  }
  if (error) entries.push_back({relative, error});
}

}  // namespace

// Win32 opens no file relative to a folder handle: each file is opened by its path.
FileTree::FileTree(const std::filesystem::path& folder, std::error_code& error) : folder_(folder) {
  if (!std::filesystem::is_directory(folder, error) && !error)
    error = std::make_error_code(std::errc::not_a_directory);
}

FileTree::~FileTree() = default;

std::vector<TreeEntry> FileTree::Walk() const {
  std::vector<TreeEntry> entries;
  WalkFolder(folder_, {}, entries);
  std::sort(entries.begin(), entries.end(),
            [](const TreeEntry& a, const TreeEntry& b) { return a.relative < b.relative; });
  return entries;
}

FileBytes FileTree::Load(const std::filesystem::path& relative, std::error_code& error) {
  return FileBytes::Load(folder_ / relative, error);
}

}  // namespace kartolov::cli
