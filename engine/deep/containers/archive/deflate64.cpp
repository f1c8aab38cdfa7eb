#include "deep/containers/archive/deflate64.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>

namespace kartolov::deep {
namespace {

constexpr int kMostBits = 15;
constexpr int kFastBits = 9;
constexpr std::size_t kLiteralCodes = 288;
constexpr std::size_t kDistanceCodes = 32;
constexpr unsigned kEndOfBlock = 256;

// Lengths 257..285 and distances 0..31: their bases and extra bits. Deflate64's 285 is 3 plus 16
// bits where deflate's is 258, and its 30 and 31 reach past deflate's 32 KiB.
constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                       15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                       67, 83, 99, 115, 131, 163, 195, 227, 3};
constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
constexpr std::array<std::uint16_t, 32> kDistanceBase = {
    1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
    49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
    2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr std::array<std::uint8_t, 32> kDistanceExtra = {0,  0,  0,  0,  1,  1,  2,  2,  3,  3, 4,
                                                         4,  5,  5,  6,  6,  7,  7,  8,  8,  9, 9,
                                                         10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
// The order the code length code's lengths come in.
constexpr std::array<std::uint8_t, 19> kLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                       11, 4,  12, 3, 13, 2, 14, 1, 15};

// The input's bits, least significant first, with every read checked against its end.
class Bits {
 public:
  explicit Bits(ByteView in) : in_(in) {}

  // The next `count` bits (at most 32) without taking them; the bits past the end read as zeros.
  std::uint32_t Peek(int count) {
    Fill();
    return static_cast<std::uint32_t>(buffer_ & ((std::uint64_t{1} << count) - 1));
  }
  // False where fewer than `count` bits are left.
  bool Skip(int count) {
    Fill();
    if (count > held_) return false;
    buffer_ >>= count;
    held_ -= count;
    return true;
  }
  bool Take(int count, std::uint32_t& value) {
    value = Peek(count);
    return Skip(count);
  }
  // To the next byte's start, as a stored block's header wants.
  void Align() { Skip(held_ % 8); }
  // Up to `count` whole bytes into to: how many there were before the input's end.
  std::size_t Bytes(std::size_t count, std::uint8_t* to) {
    std::size_t done = 0;
    for (; done < count && held_ >= 8; ++done) {  // those read ahead, then the rest at once
      to[done] = static_cast<std::uint8_t>(buffer_);
      buffer_ >>= 8;
      held_ -= 8;
    }
    const std::size_t direct = std::min(count - done, in_.size() - at_);
    if (direct > 0) std::memcpy(to + done, in_.data() + at_, direct);  // to is null for none
    at_ += direct;
    return done + direct;
  }

 private:
  void Fill() {
    while (held_ <= 56 && at_ < in_.size()) {
      buffer_ |= std::uint64_t{in_[at_++]} << held_;
      held_ += 8;
    }
  }

  ByteView in_;
  std::size_t at_ = 0;
  std::uint64_t buffer_ = 0;
  int held_ = 0;
};

// A canonical prefix code from its lengths: codes of up to kFastBits bits read in one look-up,
// longer ones one bit at a time by their counts.
class Code {
 public:
  // False where the lengths oversubscribe the code; an incomplete one is taken, its missing
  // codes failing where they are met.
  bool Build(std::span<const std::uint8_t> lengths) {
    counts_.fill(0);
    fast_.fill(0);
    for (const std::uint8_t length : lengths) ++counts_[length];
    counts_[0] = 0;
    std::array<std::uint16_t, kMostBits + 2> offsets{};
    int left = 1;
    for (int length = 1; length <= kMostBits; ++length) {
      left = left * 2 - counts_[length];
      if (left < 0) return false;
      offsets[length + 1] = static_cast<std::uint16_t>(offsets[length] + counts_[length]);
    }
    std::array<std::uint16_t, kMostBits + 2> next = offsets;
    for (std::size_t symbol = 0; symbol < lengths.size(); ++symbol)
      if (lengths[symbol] != 0)
        symbols_[next[lengths[symbol]]++] = static_cast<std::uint16_t>(symbol);
    FillFast(offsets);
    return true;
  }

  // The next symbol; false where the bits are no code.
  bool Decode(Bits& in, unsigned& symbol) const {
    const std::uint16_t entry = fast_[in.Peek(kFastBits)];
    if (entry != 0) {
      symbol = entry >> 4;
      return in.Skip(entry & 0x0F);
    }
    int code = 0, first = 0, index = 0;
    for (int length = 1; length <= kMostBits; ++length) {
      std::uint32_t bit = 0;
      if (!in.Take(1, bit)) return false;
      code |= static_cast<int>(bit);
      const int count = counts_[length];
      if (code - first < count) {
        symbol = symbols_[index + code - first];
        return true;
      }
      index += count;
      first = (first + count) << 1;
      code <<= 1;
    }
    return false;
  }

 private:
  // Each short code's entry, (symbol << 4) | length, at every index whose low bits are the code
  // read in the stream's order (its bits reversed).
  void FillFast(const std::array<std::uint16_t, kMostBits + 2>& offsets) {
    std::uint32_t code = 0;
    for (int length = 1; length <= kFastBits; ++length) {
      for (int i = 0; i < counts_[length]; ++i, ++code) {
        const std::uint16_t symbol = symbols_[offsets[length] + i];
        std::uint32_t reversed = 0;
        for (int b = 0; b < length; ++b) reversed |= ((code >> b) & 1) << (length - 1 - b);
        const auto entry = static_cast<std::uint16_t>((symbol << 4) | length);
        for (std::uint32_t at = reversed; at < fast_.size(); at += 1u << length) fast_[at] = entry;
      }
      code <<= 1;
    }
  }

  std::array<std::uint16_t, kMostBits + 1> counts_{};
  std::array<std::uint16_t, kLiteralCodes> symbols_{};
  std::array<std::uint16_t, 1 << kFastBits> fast_{};
};

class Decoder {
 public:
  Decoder(ByteView in, std::size_t allowance, std::vector<std::uint8_t>& out)
      : in_(in), allowance_(allowance), out_(out) {}

  Deflate64End Run() {
    out_.clear();
    std::uint32_t last = 0;
    Deflate64End end = Deflate64End::kWhole;
    while (end == Deflate64End::kWhole && last == 0) {
      std::uint32_t type = 0;
      if (!in_.Take(1, last) || !in_.Take(2, type))
        end = Deflate64End::kBroken;
      else if (type == 0)
        end = Stored();
      else if (type == 1)
        end = Fixed();
      else if (type == 2)
        end = Dynamic();
      else
        end = Deflate64End::kBroken;
    }
    out_.resize(written_);
    return end;
  }

 private:
  // Room for `count` more bytes; false where the allowance leaves less, the bytes up to it kept.
  bool Room(std::size_t count, std::size_t& fits) {
    fits = std::min(count, allowance_ - written_);
    if (written_ + fits > out_.size())
      out_.resize(
          std::min(allowance_, std::max({written_ + fits, out_.size() * 2, std::size_t{1} << 16})));
    return fits == count;
  }

  Deflate64End Stored() {
    in_.Align();
    std::uint32_t length = 0, inverse = 0;
    if (!in_.Take(16, length) || !in_.Take(16, inverse) || (length ^ inverse) != 0xFFFF)
      return Deflate64End::kBroken;
    std::size_t fits = 0;
    const bool whole = Room(length, fits);
    const std::size_t got = in_.Bytes(fits, out_.data() + written_);
    written_ += got;
    if (got < fits) return Deflate64End::kBroken;
    return whole ? Deflate64End::kWhole : Deflate64End::kCut;
  }

  // The fixed codes, built at the first fixed block only: a stream of empty ones costs little.
  Deflate64End Fixed() {
    if (!fixedBuilt_) {
      std::array<std::uint8_t, kLiteralCodes> literals{};
      std::fill(literals.begin(), literals.begin() + 144, 8);
      std::fill(literals.begin() + 144, literals.begin() + 256, 9);
      std::fill(literals.begin() + 256, literals.begin() + 280, 7);
      std::fill(literals.begin() + 280, literals.end(), 8);
      std::array<std::uint8_t, kDistanceCodes> distances{};
      distances.fill(5);
      fixedLiterals_.Build(literals);
      fixedDistances_.Build(distances);
      fixedBuilt_ = true;
    }
    return Symbols(fixedLiterals_, fixedDistances_);
  }

  // The block's code lengths, themselves packed with a code of up to 19 lengths.
  Deflate64End Dynamic() {
    std::uint32_t literals = 0, distances = 0, lengthCodes = 0;
    if (!in_.Take(5, literals) || !in_.Take(5, distances) || !in_.Take(4, lengthCodes))
      return Deflate64End::kBroken;
    literals += 257;
    distances += 1;
    std::array<std::uint8_t, 19> codeLengths{};
    for (std::uint32_t i = 0; i < lengthCodes + 4; ++i) {
      std::uint32_t length = 0;
      if (!in_.Take(3, length)) return Deflate64End::kBroken;
      codeLengths[kLengthOrder[i]] = static_cast<std::uint8_t>(length);
    }
    Code lengthCode;
    if (!lengthCode.Build(codeLengths)) return Deflate64End::kBroken;
    std::array<std::uint8_t, kLiteralCodes + kDistanceCodes> lengths{};
    const std::size_t total = literals + distances;
    for (std::size_t at = 0; at < total;) {
      unsigned symbol = 0;
      if (!lengthCode.Decode(in_, symbol)) return Deflate64End::kBroken;
      if (symbol < 16) {
        lengths[at++] = static_cast<std::uint8_t>(symbol);
        continue;
      }
      if (symbol == 16 && at == 0) return Deflate64End::kBroken;  // no length to repeat
      const std::uint8_t value = symbol == 16 ? lengths[at - 1] : 0;
      const int extraBits = symbol == 16 ? 2 : symbol == 17 ? 3 : 7;
      const std::uint32_t least = symbol == 18 ? 11 : 3;
      std::uint32_t extra = 0;
      if (!in_.Take(extraBits, extra) || at + least + extra > total) return Deflate64End::kBroken;
      std::fill_n(lengths.begin() + at, least + extra, value);
      at += least + extra;
    }
    if (lengths[kEndOfBlock] == 0 || !literals_.Build(std::span(lengths).first(literals)) ||
        !distances_.Build(std::span(lengths).subspan(literals, distances)))
      return Deflate64End::kBroken;
    return Symbols(literals_, distances_);
  }

  // The block's literals and matches, to its end code.
  Deflate64End Symbols(const Code& literals, const Code& distances) {
    for (;;) {
      unsigned symbol = 0;
      if (!literals.Decode(in_, symbol)) return Deflate64End::kBroken;
      std::size_t fits = 0;
      if (symbol < kEndOfBlock) {
        if (!Room(1, fits)) return Deflate64End::kCut;
        out_[written_++] = static_cast<std::uint8_t>(symbol);
      } else if (symbol == kEndOfBlock) {
        return Deflate64End::kWhole;
      } else if (const Deflate64End end = Match(symbol - 257, distances);
                 end != Deflate64End::kWhole) {
        return end;
      }
    }
  }

  // A length code's match: its length, its distance, and the bytes copied from that far back.
  Deflate64End Match(unsigned lengthCode, const Code& distances) {
    unsigned distanceCode = 0;
    std::uint32_t lengthExtra = 0, distanceExtra = 0;
    if (lengthCode >= kLengthBase.size() || !in_.Take(kLengthExtra[lengthCode], lengthExtra) ||
        !distances.Decode(in_, distanceCode) || distanceCode >= kDistanceBase.size() ||
        !in_.Take(kDistanceExtra[distanceCode], distanceExtra))
      return Deflate64End::kBroken;
    const std::size_t length = kLengthBase[lengthCode] + lengthExtra;
    const std::size_t distance = kDistanceBase[distanceCode] + distanceExtra;
    if (distance > written_) return Deflate64End::kBroken;  // before the stream's first byte
    std::size_t fits = 0;
    const bool whole = Room(length, fits);
    std::uint8_t* to = out_.data() + written_;
    const std::uint8_t* from = to - distance;
    if (distance >= fits)
      std::memcpy(to, from, fits);
    else
      for (std::size_t i = 0; i < fits; ++i) to[i] = from[i];  // overlapping: a run
    written_ += fits;
    return whole ? Deflate64End::kWhole : Deflate64End::kCut;
  }

  Bits in_;
  std::size_t allowance_;
  std::vector<std::uint8_t>& out_;
  std::size_t written_ = 0;
  Code literals_, distances_;  // a dynamic block's
  Code fixedLiterals_, fixedDistances_;
  bool fixedBuilt_ = false;
};

}  // namespace

Deflate64End InflateDeflate64(ByteView in, std::size_t allowance, std::vector<std::uint8_t>& out) {
  return Decoder(in, allowance, out).Run();
}

}  // namespace kartolov::deep
