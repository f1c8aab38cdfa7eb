#pragma once
// Deflate64 streams written bit by bit, for the decoder's tests and seeds: no library deep mode
// links encodes it. Each code is given as the test means it (code, extra bits and their value),
// not looked up in tables, so that a wrong table in the decoder shows.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kartolov::test {

class Deflate64Writer {
 public:
  // `count` bits of value, least significant first, as deflate packs its fields.
  void Bits(std::uint32_t value, int count) {
    for (int i = 0; i < count; ++i) Bit((value >> i) & 1);
  }
  // A Huffman code's bits, most significant first.
  void Code(std::uint32_t code, int length) {
    for (int i = length - 1; i >= 0; --i) Bit((code >> i) & 1);
  }
  // A stored block (at most 65535 bytes).
  void Stored(const std::string& bytes, bool last) {
    Bits(last, 1);
    Bits(0, 2);
    if (held_ > 0) Bits(0, 8 - held_);
    const auto length = static_cast<std::uint32_t>(bytes.size());
    Bits(length, 16);
    Bits(~length & 0xFFFF, 16);
    out_ += bytes;
  }
  // A fixed Huffman block's header.
  void FixedBlock(bool last) {
    Bits(last, 1);
    Bits(1, 2);
  }
  // A symbol of the fixed literal/length code (RFC 1951, 3.2.6).
  void FixedSymbol(unsigned symbol) {
    if (symbol < 144)
      Code(0x30 + symbol, 8);
    else if (symbol < 256)
      Code(0x190 + symbol - 144, 9);
    else if (symbol < 280)
      Code(symbol - 256, 7);
    else
      Code(0xC0 + symbol - 280, 8);
  }
  // A fixed block's match: the length symbol and its extra bits, the 5-bit distance code and
  // its extra bits.
  void FixedMatch(unsigned lengthSymbol, int lengthBits, std::uint32_t lengthExtra,
                  unsigned distanceCode, int distanceBits, std::uint32_t distanceExtra) {
    FixedSymbol(lengthSymbol);
    Bits(lengthExtra, lengthBits);
    Code(distanceCode, 5);
    Bits(distanceExtra, distanceBits);
  }
  std::string Take() {
    if (held_ > 0) Bits(0, 8 - held_);
    return out_;
  }

 private:
  void Bit(std::uint32_t bit) {
    if (held_ == 0) out_ += '\0';
    out_.back() = static_cast<char>(out_.back() | (bit << held_));
    held_ = (held_ + 1) % 8;
  }

  std::string out_;
  int held_ = 0;
};

// The canonical codes of a set of lengths (RFC 1951, 3.2.2), as a dynamic block's writer needs.
inline std::vector<std::uint32_t> CanonicalCodes(const std::vector<std::uint8_t>& lengths) {
  std::array<std::uint32_t, 17> count{}, next{};
  for (const std::uint8_t length : lengths) ++count[length];
  count[0] = 0;
  for (int bits = 1; bits <= 16; ++bits) next[bits] = (next[bits - 1] + count[bits - 1]) << 1;
  std::vector<std::uint32_t> codes(lengths.size());
  for (std::size_t s = 0; s < lengths.size(); ++s)
    if (lengths[s] != 0) codes[s] = next[lengths[s]]++;
  return codes;
}

// A dynamic block's header for these literal/length and distance lengths, each length sent as
// itself with a code length code that gives 0..15 four bits each (no repeat codes).
inline void DynamicHeader(Deflate64Writer& out, const std::vector<std::uint8_t>& literals,
                          const std::vector<std::uint8_t>& distances, bool last) {
  out.Bits(last, 1);
  out.Bits(2, 2);
  out.Bits(static_cast<std::uint32_t>(literals.size() - 257), 5);
  out.Bits(static_cast<std::uint32_t>(distances.size() - 1), 5);
  out.Bits(19 - 4, 4);
  // The order 16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15: the repeat
  // codes unused, every length four bits.
  for (int i = 0; i < 19; ++i) out.Bits(i < 3 ? 0 : 4, 3);
  for (const std::uint8_t length : literals) out.Code(length, 4);
  for (const std::uint8_t length : distances) out.Code(length, 4);
}

}  // namespace kartolov::test
