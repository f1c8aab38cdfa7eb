#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <limits>

#include "file_bytes.h"
#include "win32_files.h"

namespace kartolov {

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

// A view of a mapping is read in only as its pages are touched, whole or in part.
FileBytes FileBytes::LoadOnDemand(const std::filesystem::path& path, std::error_code& error) {
  return Load(path, error);
}

void FileBytes::Release() {
  if (Mapped()) UnmapViewOfFile(data_);
  data_ = nullptr;
  size_ = 0;
  read_ = std::vector<std::uint8_t>();
}

}  // namespace kartolov
