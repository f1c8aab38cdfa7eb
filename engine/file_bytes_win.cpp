#include <windows.h>

#include <cstdint>
#include <limits>

#include "file_bytes.h"
#include "win32_files.h"

namespace kartolov {

FileBytes FileBytes::Load(const std::filesystem::path& path, std::error_code& error) {
  error.clear();
  const std::wstring literal = LiteralPath(path);
  const DWORD attributes = GetFileAttributesW(literal.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    error = std::make_error_code(std::errc::is_a_directory);
    return {};
  }
  HANDLE file = CreateFileW(
      literal.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = FromWin32(GetLastError());
    return {};
  }
  FileBytes result;
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size)) {
    error = FromWin32(GetLastError());
  } else if (static_cast<std::uint64_t>(size.QuadPart) > std::numeric_limits<std::size_t>::max()) {
    error = std::make_error_code(std::errc::value_too_large);
  } else if (size.QuadPart > 0) {
    HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (mapping == nullptr) {
      error = FromWin32(GetLastError());
    } else {
      // A view larger than the free address space of a 32-bit process fails here.
      const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
      if (view == nullptr) {
        error = FromWin32(GetLastError());
      } else {
        result = FileBytes(view, static_cast<std::size_t>(size.QuadPart));
      }
      CloseHandle(mapping);
    }
  }
  CloseHandle(file);
  return result;
}

void FileBytes::Release() {
  if (data_ != nullptr) UnmapViewOfFile(data_);
  data_ = nullptr;
  size_ = 0;
}

}  // namespace kartolov
