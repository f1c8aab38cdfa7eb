#pragma once
// What -r needs: the files under a folder, in a stable order, each opened without following a
// link, and the folders of the same tree made inside the output folder.

#include <filesystem>
#include <system_error>
#include <vector>

#include "file_bytes.h"

namespace kartolov::cli {

// One entry of a tree's walk: a regular file, or a folder inside whose names could not be read.
struct TreeEntry {
  std::filesystem::path relative;  // to the tree's folder; empty: that folder itself
  std::error_code error;           // set: the folder could not be read, and why
};

// A folder given with -r, held open from its walk to the last analysis of its files: each file
// is opened through the folders that hold it, each taken as it was found, so that no link is
// ever followed however the tree changes meanwhile. (On Windows by its path, links not taken.)
class FileTree {
 public:
  // Opens the folder, following a link given as the folder itself: the user named it so.
  FileTree(const std::filesystem::path& folder, std::error_code& error);
  ~FileTree();
  FileTree(const FileTree&) = delete;
  FileTree& operator=(const FileTree&) = delete;

  // Every regular file under the folder and every folder inside it that could not be read (as
  // find goes on past them), sorted by name; links are neither followed nor taken.
  std::vector<TreeEntry> Walk() const;
  // Loads the file of the walk at relative, as FileBytes::Load does; too_many_symbolic_link_levels
  // when it or a folder on its way is now a link.
  FileBytes Load(const std::filesystem::path& relative, std::error_code& error);

 private:
  std::filesystem::path folder_;
#ifndef _WIN32
  void LetHeldGo();

  int fd_ = -1;
  // The folder of the last file loaded, held for the next files in it (-1: the tree's own).
  int heldFd_ = -1;
  std::filesystem::path held_;
#endif
};

// Makes root/relative one folder at a time, each as the output folders are made (never through
// a link), taking a real folder that already stands there. Returns the folder that could not be
// made, and why.
std::error_code MakeFolders(const std::filesystem::path& root,
                            const std::filesystem::path& relative,
                            std::filesystem::path& failedFolder);

}  // namespace kartolov::cli
