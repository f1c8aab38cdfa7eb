#pragma once
// Range checks for offsets and sizes read from a file: 64-bit, so that a field's value is
// checked before it ever meets a size_t (32 bits on the Windows build).

#include <cstdint>

namespace kartolov::deep {

// Whether [at, at + count) lies within the first `size` bytes, without overflow.
constexpr bool Fits(std::uint64_t size, std::uint64_t at, std::uint64_t count) {
  return at <= size && count <= size - at;
}

}  // namespace kartolov::deep
