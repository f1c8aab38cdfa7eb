#include <windows.h>

#include <algorithm>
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
    case ERROR_PIPE_BUSY:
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

struct FileBytes::Platform {
  // One ReadFile at a time: a pipe gives what its writer has written so far, and ends when the
  // writer closes it.
  static ReadSome ReadFrom(HANDLE handle) {
    return [handle](std::uint8_t* into, std::size_t size, std::error_code& error) -> std::size_t {
      DWORD read = 0;
      const DWORD most = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
      if (ReadFile(handle, into, most, &read, nullptr)) return read;
      const DWORD code = GetLastError();
      if (code != ERROR_BROKEN_PIPE) error = FromWin32(code);
      return 0;
    };
  }

  // The whole file open as handle, mapped.
  static FileBytes Map(HANDLE file, std::error_code& error) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size)) {
      error = FromWin32(GetLastError());
      return {};
    }
    if (static_cast<std::uint64_t>(size.QuadPart) > std::numeric_limits<std::size_t>::max()) {
      error = std::make_error_code(std::errc::value_too_large);
      return {};
    }
    if (size.QuadPart == 0) return {};
    HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (mapping == nullptr) {
      error = FromWin32(GetLastError());
      return {};
    }
    // A view larger than the free address space of a 32-bit process fails here.
    const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    if (view == nullptr) error = FromWin32(GetLastError());
    CloseHandle(mapping);
    return view == nullptr ? FileBytes() : FileBytes(view, static_cast<std::size_t>(size.QuadPart));
  }

  // What Load does once path is open as handle, by what the handle names.
  static FileBytes LoadOpened(HANDLE file, std::error_code& error) {
    switch (GetFileType(file)) {
      case FILE_TYPE_DISK:
        return Map(file, error);
      case FILE_TYPE_PIPE:
        return ReadToEnd(ReadFrom(file), error);
      default:  // a console, a printer port, NUL
        error = std::make_error_code(std::errc::invalid_argument);
        return {};
    }
  }
};

FileBytes FileBytes::Load(const std::filesystem::path& path, std::error_code& error) {
  error.clear();
  if (NamesStandardInput(path)) {
    return ReadToEnd(Platform::ReadFrom(GetStdHandle(STD_INPUT_HANDLE)), error);
  }
  const std::wstring literal = LiteralPath(path);
  HANDLE file = CreateFileW(
      literal.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    // A folder cannot be opened so; looked at only now, since looking opens a named pipe too
    // and would take the one connection its writer waits for.
    const DWORD attributes = GetFileAttributesW(literal.c_str());
    const bool folder =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    error = folder ? std::make_error_code(std::errc::is_a_directory) : FromWin32(code);
    return {};
  }
  FileBytes result = Platform::LoadOpened(file, error);
  CloseHandle(file);
  return result;
}

void FileBytes::Release() {
  if (Mapped()) UnmapViewOfFile(data_);
  data_ = nullptr;
  size_ = 0;
  read_ = std::vector<std::uint8_t>();
}

}  // namespace kartolov
