#include "file_bytes.h"

#include <algorithm>
#include <new>
#include <utility>

namespace kartolov {

FileBytes::FileBytes(FileBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      read_(std::move(other.read_)) {}

FileBytes& FileBytes::operator=(FileBytes&& other) noexcept {
  if (this != &other) {
    Release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    read_ = std::move(other.read_);  // a moved vector keeps its buffer: data_ stays valid
  }
  return *this;
}

FileBytes::~FileBytes() { Release(); }

FileBytes FileBytes::ReadToEnd(const ReadSome& readSome, std::error_code& error) {
  constexpr std::size_t kFirstRead = 64u << 10;
  std::vector<std::uint8_t> bytes;
  std::size_t filled = 0;
  try {
    for (;;) {
      if (filled == bytes.size()) {
        // Doubling keeps the copies linear in the size; past half the largest buffer, the rest.
        const std::size_t most = bytes.max_size();
        const std::size_t grown =
            bytes.size() < most / 2 ? std::max(kFirstRead, 2 * bytes.size()) : most;
        if (grown == bytes.size()) {
          error = std::make_error_code(std::errc::value_too_large);
          return {};
        }
        bytes.resize(grown);
      }
      const std::size_t n = readSome(bytes.data() + filled, bytes.size() - filled, error);
      if (error) return {};
      if (n == 0) break;
      filled += n;
    }
  } catch (const std::bad_alloc&) {
    error = std::make_error_code(std::errc::not_enough_memory);
    return {};
  }
  if (filled == 0) return {};
  bytes.resize(filled);
  return FileBytes(std::move(bytes));
}

bool NamesStandardInput(const std::filesystem::path& path) { return path == "-"; }

}  // namespace kartolov
