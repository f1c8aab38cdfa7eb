#pragma once
// The whole content of one input file as a read-only byte view. The file is mapped read-only
// where it can be (loading costs no copy and no page faults up front) and closed at once; the
// view stays valid until the FileBytes is destroyed or replaced.

#include <filesystem>
#include <system_error>

#include "byte_search.h"

namespace kartolov {

class FileBytes {
 public:
  FileBytes() = default;
  FileBytes(FileBytes&& other) noexcept;
  FileBytes& operator=(FileBytes&& other) noexcept;
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;
  ~FileBytes();

  // Loads the file at path; on failure returns an empty FileBytes and sets error.
  static FileBytes Load(const std::filesystem::path& path, std::error_code& error);

  ByteView View() const { return {static_cast<const std::uint8_t*>(data_), size_}; }

 private:
  FileBytes(const void* data, std::size_t size) : data_(data), size_(size) {}
  void Release();

  const void* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace kartolov
