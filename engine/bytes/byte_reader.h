#pragma once
// Bounds-checked reads of fixed-width fields, the byte order in each name. A read that would
// pass the end of the data gives nothing, so a walker can never read outside it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <type_traits>

#include "byte_search.h"

namespace kartolov::deep {

class ByteReader {
 public:
  explicit ByteReader(ByteView data) : data_(data) {}

  std::size_t size() const { return data_.size(); }
  // Whether data[at, at + count) lies whole in the data, without overflow.
  bool Has(std::size_t at, std::size_t count) const {
    return at <= data_.size() && count <= data_.size() - at;
  }

  std::optional<std::uint8_t> Byte(std::size_t at) const {
    if (!Has(at, 1)) return std::nullopt;
    return data_[at];
  }
  std::optional<std::uint16_t> WordLE(std::size_t at) const { return Read<2, false>(at); }
  std::optional<std::uint16_t> WordBE(std::size_t at) const { return Read<2, true>(at); }
  std::optional<std::uint32_t> DWordLE(std::size_t at) const { return Read<4, false>(at); }
  std::optional<std::uint32_t> DWordBE(std::size_t at) const { return Read<4, true>(at); }
  std::optional<std::uint64_t> QWordLE(std::size_t at) const { return Read<8, false>(at); }
  std::optional<std::uint64_t> QWordBE(std::size_t at) const { return Read<8, true>(at); }

  // Whether the bytes at `at` are exactly `expected`.
  bool Matches(std::size_t at, ByteView expected) const {
    if (!Has(at, expected.size())) return false;
    for (std::size_t i = 0; i < expected.size(); ++i)
      if (data_[at + i] != expected[i]) return false;
    return true;
  }

 private:
  template <std::size_t N, bool kBigEndian>
  auto Read(std::size_t at) const -> std::optional<std::conditional_t<
      N == 2, std::uint16_t, std::conditional_t<N == 4, std::uint32_t, std::uint64_t>>> {
    using T = std::conditional_t<N == 2, std::uint16_t,
                                 std::conditional_t<N == 4, std::uint32_t, std::uint64_t>>;
    if (!Has(at, N)) return std::nullopt;
    T value = 0;
    for (std::size_t i = 0; i < N; ++i) {
      const std::size_t byte = kBigEndian ? i : N - 1 - i;
      value = static_cast<T>(value << 8 | data_[at + byte]);
    }
    return value;
  }

  ByteView data_;
};

}  // namespace kartolov::deep
