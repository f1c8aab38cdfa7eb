#pragma once
// The whole content of one input as a read-only byte view. A regular file (and, on Linux, a disk
// or another block device) is mapped read-only, so loading costs no copy and no page faults up
// front, and closed at once; what has no size to map (a FIFO or pipe, standard input, a /proc
// file whose size reads as 0) is read to its end into memory. The view stays valid until the
// FileBytes is destroyed or replaced.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <system_error>
#include <vector>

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

  // Loads the file at path, or standard input when path is "-" (NamesStandardInput); on failure
  // returns an empty FileBytes and sets error: invalid_argument for what holds no bytes to read
  // (a socket, a character device such as a terminal or /dev/null), value_too_large for more than
  // the address space takes. Never waits for a FIFO's writer: one with none reads as empty.
  static FileBytes Load(const std::filesystem::path& path, std::error_code& error);
  // As Load, but the pages of a mapped file are read as they are touched, not all at once: for an
  // analysis of one part of a large input (--range).
  static FileBytes LoadOnDemand(const std::filesystem::path& path, std::error_code& error);
#ifndef _WIN32
  // Loads the file `name` inside the folder open at folderFd as Load does, but never through a
  // link: too_many_symbolic_link_levels when name is one.
  static FileBytes LoadAt(int folderFd, const std::filesystem::path& name, std::error_code& error);
#endif

  ByteView View() const { return {static_cast<const std::uint8_t*>(data_), size_}; }

 private:
  struct Platform;  // the steps of Load that differ by system, each in its own file

  // Fills up to size bytes at into; returns how many, 0 at the end or on failure (error set).
  using ReadSome =
      std::function<std::size_t(std::uint8_t* into, std::size_t size, std::error_code& error)>;

  FileBytes(const void* mapped, std::size_t size) : data_(mapped), size_(size) {}
  explicit FileBytes(std::vector<std::uint8_t> read)
      : data_(read.data()), size_(read.size()), read_(std::move(read)) {}
  // Everything readSome gives, until its end, in memory.
  static FileBytes ReadToEnd(const ReadSome& readSome, std::error_code& error);
  void Release();  // unmaps or frees the bytes
  // Whether the bytes are a mapping: the view does not point into read_.
  bool Mapped() const { return data_ != nullptr && data_ != read_.data(); }

  const void* data_ = nullptr;
  std::size_t size_ = 0;
  std::vector<std::uint8_t> read_;  // the bytes, when read rather than mapped (data_ points here)
};

// Whether a FILE named so on a command line stands for standard input: "-", as for most tools
// ("./-" names a file called "-").
bool NamesStandardInput(const std::filesystem::path& path);

}  // namespace kartolov
