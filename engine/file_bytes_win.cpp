#include <windows.h>

#include <cstdint>
#include <limits>
#include <string>

#include "file_bytes.h"

namespace kartolov {
namespace {

// Win32 codes turned into portable conditions, so that messages need not know the platform.
std::error_code FromWin32(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      return std::make_error_code(std::errc::no_such_file_or_directory);
    case ERROR_ACCESS_DENIED:
      return std::make_error_code(std::errc::permission_denied);
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return std::make_error_code(std::errc::device_or_resource_busy);
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_COMMITMENT_LIMIT:
      return std::make_error_code(std::errc::not_enough_memory);
    case ERROR_FILENAME_EXCED_RANGE:
      return std::make_error_code(std::errc::filename_too_long);
    default:
      return {static_cast<int>(code), std::system_category()};
  }
}

// The path in the form that Win32 takes literally ("\\?\C:\dir\name"), so that a file whose
// name ends in a dot or a blank, or reads like a device (nul.txt, "con .doc"), is that very file
// and never the device or another file. A path already in a device form, or one that cannot be
// made absolute, stays as it is.
std::wstring LiteralPath(const std::filesystem::path& path) {
  const std::wstring& given = path.native();
  if (given.starts_with(L"\\\\?\\") || given.starts_with(L"\\\\.\\")) return given;
  std::error_code error;
  const std::filesystem::path full =
      path.is_absolute() ? path : std::filesystem::current_path(error) / path;
  if (error || !full.is_absolute()) return given;
  const std::wstring text = full.lexically_normal().native();
  if (text.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + text.substr(2);
  return L"\\\\?\\" + text;
}

}  // namespace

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
