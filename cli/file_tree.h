#pragma once
// What -r needs: the files under a folder, in a stable order, and the folders of the same tree
// made inside the output folder.

#include <filesystem>
#include <system_error>
#include <vector>

namespace kartolov::cli {

// Every regular file under folder, as paths relative to it, sorted by name; links are neither
// followed nor taken. On failure (a folder inside that cannot be read) nothing, with error set.
std::vector<std::filesystem::path> FilesUnder(const std::filesystem::path& folder,
                                              std::error_code& error);

// Makes root/relative one folder at a time, each as the output folders are made (never through
// a link), taking a real folder that already stands there. Returns the folder that could not be
// made, and why.
std::error_code MakeFolders(const std::filesystem::path& root,
                            const std::filesystem::path& relative,
                            std::filesystem::path& failedFolder);

}  // namespace kartolov::cli
