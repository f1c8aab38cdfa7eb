#include "folder_name.h"

#include <algorithm>
#include <array>

namespace kartolov {
namespace {

bool IsForbiddenOnWindows(wchar_t c) {
  return c < 0x20 || std::wstring_view(L"<>:\"/\\|?*").find(c) != std::wstring_view::npos;
}

wchar_t AsciiUpper(wchar_t c) { return c >= L'a' && c <= L'z' ? c - L'a' + L'A' : c; }

// Windows takes a name as a device when the part before its first dot, blanks at its end left
// out, is one of these, in any case: "nul.txt" and "CON .doc" are the devices NUL and CON.
bool IsDeviceName(std::wstring_view name) {
  static constexpr std::array<std::wstring_view, 6> kDevices{L"CON", L"PRN",    L"AUX",
                                                             L"NUL", L"CONIN$", L"CONOUT$"};
  // COM and LPT with a digit, or with the superscripts one, two and three.
  static constexpr std::wstring_view kPortNumbers = L"0123456789\u00B9\u00B2\u00B3";
  std::wstring stem(name.substr(0, name.find(L'.')));
  stem.erase(stem.find_last_not_of(L' ') + 1);
  std::transform(stem.begin(), stem.end(), stem.begin(), AsciiUpper);
  if (std::find(kDevices.begin(), kDevices.end(), stem) != kDevices.end()) return true;
  return stem.size() == 4 && (stem.starts_with(L"COM") || stem.starts_with(L"LPT")) &&
         kPortNumbers.find(stem[3]) != std::wstring_view::npos;
}

}  // namespace

std::wstring WindowsFolderName(std::wstring_view name) {
  std::wstring safe(name);
  std::replace_if(safe.begin(), safe.end(), IsForbiddenOnWindows, L'_');
  for (auto c = safe.rbegin(); c != safe.rend() && (*c == L'.' || *c == L' '); ++c) *c = L'_';
  if (IsDeviceName(safe)) safe.insert(0, 1, L'_');
  return safe;
}

#ifdef _WIN32

std::filesystem::path::string_type FolderNameFor(const std::filesystem::path::string_type& name) {
  return WindowsFolderName(name);
}

bool LeavesRoomForPictures(const std::filesystem::path& folder) {
  // MAX_PATH (260) holds "\Pic", up to five digits, the extension and the terminating NUL.
  constexpr std::size_t kLongestFolder = 260 - 14;
  return folder.native().size() <= kLongestFolder;
}

#else

std::filesystem::path::string_type FolderNameFor(const std::filesystem::path::string_type& name) {
  return name;
}

bool LeavesRoomForPictures(const std::filesystem::path&) { return true; }

#endif

}  // namespace kartolov
