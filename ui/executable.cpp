#include "executable.h"

#include <windows.h>

#include <string>

namespace kartolov::ui {

std::filesystem::path ExecutablePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length < path.size()) return path.substr(0, length);
    path.resize(path.size() * 2);  // cut short: try a larger buffer
  }
}

}  // namespace kartolov::ui
