#include "picture_names.h"

#include <algorithm>
#include <array>
#include <filesystem>

#include "analysis.h"
#include "folder_name.h"

namespace kartolov {
namespace {

// The longest extension a part keeps when it is cut: ".jpeg" and a little more.
constexpr std::size_t kLongestExtension = 16;

std::string AsciiLower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return lower;
}

// The first bytes of text, at most `most`, not cutting a UTF-8 sequence in two.
std::string_view Utf8Prefix(std::string_view text, std::size_t most) {
  if (text.size() <= most) return text;
  std::size_t cut = most;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0u) == 0x80u) --cut;
  return text.substr(0, cut);
}

// Where the extension of name begins (its last dot, not the first character), or npos.
std::size_t ExtensionAt(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return dot == 0 || dot == std::string_view::npos ? std::string_view::npos : dot;
}

// One part of the path, safe as a name in a folder; empty where it is to be dropped.
std::string SafePart(std::string_view part) {
  if (part.empty() || part == ".") return {};
  if (part == "..") return "__";
  std::string safe(part);
  std::replace_if(
      safe.begin(), safe.end(),
      [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '\\'; }, '_');
  safe = PathText(FolderNameFor(PathFromText(safe).native()));
  if (safe.size() <= kLongestPart) return safe;
  const std::size_t dot = ExtensionAt(safe);
  const std::string_view extension =
      dot != std::string::npos && safe.size() - dot <= kLongestExtension
          ? std::string_view(safe).substr(dot)
          : std::string_view();
  return std::string(Utf8Prefix(safe, kLongestPart - extension.size())) + std::string(extension);
}

// The other extensions names of a kind's pictures are given.
bool IsNameOfKindExtension(std::string_view lower, std::string_view ext) {
  struct Alias {
    std::string_view ext, other;
  };
  static constexpr std::array<Alias, 6> kAliases{{{".jpg", ".jpeg"},
                                                  {".jpg", ".jpe"},
                                                  {".jpg", ".jfif"},
                                                  {".tif", ".tiff"},
                                                  {".heic", ".heif"},
                                                  {".j2k", ".j2c"}}};
  if (lower == ext) return true;
  return std::any_of(kAliases.begin(), kAliases.end(),
                     [&](const Alias& a) { return a.ext == ext && a.other == lower; });
}

// path with ".n" put before the extension of its last part (after it where it has none).
std::string WithSuffix(const std::string& path, int n) {
  const std::size_t slash = path.rfind('/');
  const std::size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t dot = ExtensionAt(std::string_view(path).substr(nameAt));
  const std::size_t at = dot == std::string::npos ? path.size() : nameAt + dot;
  std::string suffixed = path.substr(0, at);
  suffixed += '.';
  suffixed += std::to_string(n);
  suffixed += path.substr(at);
  return suffixed;
}

}  // namespace

std::string SafeRelativePath(std::string_view path) {
  std::string safe;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string part = SafePart(path.substr(0, slash));
    path.remove_prefix(slash == std::string_view::npos ? path.size() : slash + 1);
    if (part.empty()) continue;
    if (!safe.empty()) safe += '/';
    safe += part;
  }
  return safe;
}

std::string WithKindExtension(std::string name, std::string_view ext) {
  const std::size_t slash = name.rfind('/');
  const std::size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t dot = ExtensionAt(std::string_view(name).substr(nameAt));
  if (dot != std::string::npos && IsNameOfKindExtension(AsciiLower(name.substr(nameAt + dot)), ext))
    return name;
  return name + std::string(ext);
}

bool PictureNames::Free(const std::string& path) const {
  const std::string key = AsciiLower(path);
  return !files_.contains(key) && !folders_.contains(key);
}

std::string PictureNames::Take(const std::string& wanted, const std::string& fallback) {
  const std::string key = AsciiLower(wanted);
  for (std::size_t slash = key.find('/'); slash != std::string::npos;
       slash = key.find('/', slash + 1)) {
    if (files_.contains(key.substr(0, slash))) return Take(fallback, fallback);
  }
  std::string chosen = wanted;
  for (int n = 1; !Free(chosen); ++n) chosen = WithSuffix(wanted, n);
  const std::string chosenKey = AsciiLower(chosen);
  for (std::size_t slash = chosenKey.find('/'); slash != std::string::npos;
       slash = chosenKey.find('/', slash + 1))
    folders_.insert(chosenKey.substr(0, slash));
  files_.insert(chosenKey);
  return chosen;
}

void PictureNames::Clear() {
  files_.clear();
  folders_.clear();
}

}  // namespace kartolov
