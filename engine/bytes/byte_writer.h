#pragma once
// Fixed-width fields written to bytes being built, the byte order in each name: ByteReader's
// fields the other way. Appended at the end, or set over bytes already there (a size known only
// once the rest is written).

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kartolov::deep {

class ByteWriter {
 public:
  explicit ByteWriter(std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}

  void Byte(std::uint8_t value) { bytes_.push_back(value); }
  void WordLE(std::uint16_t value) { Append<2, false>(value); }
  void DWordLE(std::uint32_t value) { Append<4, false>(value); }
  void DWordBE(std::uint32_t value) { Append<4, true>(value); }

  // Over bytes[at, at + 4), which the bytes already hold.
  void DWordLEAt(std::size_t at, std::uint32_t value) { Set<4, false>(at, value); }

 private:
  template <std::size_t N, bool kBigEndian>
  void Append(std::uint32_t value) {
    bytes_.resize(bytes_.size() + N);
    Set<N, kBigEndian>(bytes_.size() - N, value);
  }
  template <std::size_t N, bool kBigEndian>
  void Set(std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < N; ++i) {
      const std::size_t byte = kBigEndian ? N - 1 - i : i;
      bytes_[at + byte] = static_cast<std::uint8_t>(value >> (8 * i));
    }
  }

  std::vector<std::uint8_t>& bytes_;
};

}  // namespace kartolov::deep
