#pragma once
// The files pictures are written under when they keep the names a file system gave them
// (AnalysisOptions::OriginalNames): a path inside the output folder, '/'-joined, made from the
// image's path so that it can never lead out of the folder, and each taken once.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

namespace kartolov {

// The path inside the output folder for a file system's path (UTF-8, '/'-joined): empty and "."
// parts dropped, ".." made "__", control characters made "_", each part made a name the system
// takes as it is (FolderNameFor: on Windows no device names, no forbidden characters) and cut to
// kLongestPart bytes keeping its extension. Empty when nothing of it is left.
std::string SafeRelativePath(std::string_view path);
inline constexpr std::size_t kLongestPart = 200;

// name with the extension ext (".jpg") of its picture's kind: as it is when it ends with that
// extension or another name of it (".JPG", ".jpeg"), else with ext appended.
std::string WithKindExtension(std::string name, std::string_view ext);

// The paths one analysis's pictures are written under, each given once.
class PictureNames {
 public:
  // wanted, or where a picture or folder took it already, wanted with ".1", ".2", ... before its
  // extension; fallback (a name in the folder itself) where one of wanted's folders is a
  // picture's name. Names differing only in the case of ASCII letters count as one, as they do
  // on Windows.
  std::string Take(const std::string& wanted, const std::string& fallback);
  void Clear();

 private:
  bool Free(const std::string& path) const;

  std::set<std::string> files_;    // by Key
  std::set<std::string> folders_;  // by Key
};

}  // namespace kartolov
