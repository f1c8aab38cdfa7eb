#include "deep/containers/pdf/pdf_filters.h"

#include <array>
#include <utility>

#include "deep/containers/inflate.h"
#include "deep/containers/pdf/pdf_objects.h"
#include "deep/containers/pdf/pdf_predictors.h"

namespace kartolov::deep {
namespace {

enum class Outcome { kEnded, kCut, kBroken };

// Appends decoded bytes up to the limit; a byte past it marks the stream cut.
class Output {
 public:
  Output(std::vector<std::uint8_t>& bytes, std::size_t limit) : bytes_(bytes), limit_(limit) {}
  bool Put(std::uint8_t b) {
    if (bytes_.size() >= limit_) return false;
    bytes_.push_back(b);
    return true;
  }

 private:
  std::vector<std::uint8_t>& bytes_;
  std::size_t limit_;
};

Outcome Flate(ByteView in, std::size_t limit, std::vector<std::uint8_t>& out) {
  // Some writers leave out the zlib header; a stream without a valid one is taken as raw deflate.
  const bool zlib =
      in.size() >= 2 && (in[0] & 0x0F) == 8 && (in[0] >> 4) <= 7 && (in[0] * 256 + in[1]) % 31 == 0;
  const Inflated got = Inflate(in, zlib ? Wrapping::kZlib : Wrapping::kRaw, limit, out);
  if (got.limited) return Outcome::kCut;
  return got.ended ? Outcome::kEnded : Outcome::kBroken;
}

// LZW with codes of 9 to 12 bits, most significant bit first; 256 clears the table, 257 ends.
class Lzw {
 public:
  Lzw(ByteView in, int earlyChange) : in_(in), earlyChange_(earlyChange ? 1 : 0) {
    for (unsigned i = 0; i < 256; ++i)
      table_[i] = {kNone, static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i), 1};
  }

  Outcome Decode(Output& out) {
    int width = 9;
    unsigned next = kFirstFree, previous = kNone;
    for (;;) {
      const unsigned code = Read(width);
      if (code == kEnd || code == kNone) return Outcome::kEnded;
      if (code == kClear) {
        width = 9;
        next = kFirstFree;
        previous = kNone;
        continue;
      }
      if (code > next || (code == next && (previous == kNone || next == kTableSize)))
        return Outcome::kBroken;
      if (previous != kNone && next < kTableSize) {
        const std::uint8_t first = table_[code == next ? previous : code].first;
        const Entry& before = table_[previous];
        table_[next++] = {static_cast<std::uint16_t>(previous), first, before.first,
                          static_cast<std::uint16_t>(before.length + 1)};
        if (next + earlyChange_ >= (1u << width) && width < 12) ++width;
      }
      if (!Emit(code, out)) return Outcome::kCut;
      previous = code;
    }
  }

 private:
  static constexpr unsigned kClear = 256, kEnd = 257, kFirstFree = 258, kTableSize = 4096;
  static constexpr unsigned kNone = 0xFFFF;
  struct Entry {
    std::uint16_t prefix;
    std::uint8_t last, first;
    std::uint16_t length;
  };

  // The next code, or kNone at the end of the input.
  unsigned Read(int width) {
    while (bits_ < width) {
      if (at_ >= in_.size()) return kNone;
      buffer_ = buffer_ << 8 | in_[at_++];
      bits_ += 8;
    }
    bits_ -= width;
    return (buffer_ >> bits_) & ((1u << width) - 1);
  }

  bool Emit(unsigned code, Output& out) {
    const std::size_t length = table_[code].length;
    for (std::size_t i = length, c = code; i-- > 0; c = table_[c].prefix)
      string_[i] = table_[c].last;
    for (std::size_t i = 0; i < length; ++i)
      if (!out.Put(string_[i])) return false;
    return true;
  }

  ByteView in_;
  unsigned earlyChange_;
  std::size_t at_ = 0;
  std::uint32_t buffer_ = 0;
  int bits_ = 0;
  std::array<Entry, kTableSize> table_{};
  std::array<std::uint8_t, kTableSize> string_{};
};

Outcome AsciiHex(ByteView in, Output& out) {
  int pending = -1;
  for (const std::uint8_t c : in) {
    if (c == '>') break;
    if (IsPdfBlank(c)) continue;
    const int value = PdfHexDigit(c);
    if (value < 0) return Outcome::kBroken;
    if (pending < 0) {
      pending = value;
    } else if (!out.Put(static_cast<std::uint8_t>(pending * 16 + value))) {
      return Outcome::kCut;
    } else {
      pending = -1;
    }
  }
  if (pending >= 0 && !out.Put(static_cast<std::uint8_t>(pending * 16))) return Outcome::kCut;
  return Outcome::kEnded;
}

// Puts the first `count` bytes of a base-85 group of five digits.
Outcome Ascii85Group(const std::array<std::uint32_t, 5>& digits, int count, Output& out) {
  std::uint64_t value = 0;
  for (const std::uint32_t d : digits) value = value * 85 + d;
  if (value > 0xFFFFFFFFu) return Outcome::kBroken;
  for (int i = 0; i < count; ++i)
    if (!out.Put(static_cast<std::uint8_t>(value >> (24 - 8 * i)))) return Outcome::kCut;
  return Outcome::kEnded;
}

Outcome Ascii85(ByteView in, Output& out) {
  std::array<std::uint32_t, 5> digits{};
  int filled = 0;
  std::size_t at = in.size() >= 2 && in[0] == '<' && in[1] == '~' ? 2 : 0;
  for (; at < in.size() && in[at] != '~'; ++at) {
    const std::uint8_t c = in[at];
    if (IsPdfBlank(c)) continue;
    if (c == 'z' && filled == 0) {
      digits = {};
      if (const Outcome o = Ascii85Group(digits, 4, out); o != Outcome::kEnded) return o;
      continue;
    }
    if (c < '!' || c > 'u') return Outcome::kBroken;
    digits[filled++] = c - '!';
    if (filled < 5) continue;
    if (const Outcome o = Ascii85Group(digits, 4, out); o != Outcome::kEnded) return o;
    filled = 0;
  }
  if (filled == 1) return Outcome::kBroken;
  if (filled == 0) return Outcome::kEnded;
  for (int i = filled; i < 5; ++i) digits[i] = 'u' - '!';
  return Ascii85Group(digits, filled - 1, out);
}

Outcome RunLength(ByteView in, Output& out) {
  for (std::size_t at = 0; at < in.size();) {
    const unsigned length = in[at++];
    if (length == 128) return Outcome::kEnded;
    if (length < 128) {
      for (unsigned i = 0; i <= length; ++i, ++at) {
        if (at >= in.size()) return Outcome::kBroken;
        if (!out.Put(in[at])) return Outcome::kCut;
      }
    } else {
      if (at >= in.size()) return Outcome::kBroken;
      for (unsigned i = 0; i < 257 - length; ++i)
        if (!out.Put(in[at])) return Outcome::kCut;
      ++at;
    }
  }
  return Outcome::kEnded;
}

Outcome DecodeStage(ByteView in, const PdfFilterStage& stage, std::size_t limit,
                    std::vector<std::uint8_t>& out) {
  out.clear();
  Output put(out, limit);
  switch (stage.filter) {
    case PdfFilter::kFlate:
      return Flate(in, limit, out);
    case PdfFilter::kLzw:
      return Lzw(in, stage.params.earlyChange).Decode(put);
    case PdfFilter::kAsciiHex:
      return AsciiHex(in, put);
    case PdfFilter::kAscii85:
      return Ascii85(in, put);
    case PdfFilter::kRunLength:
      return RunLength(in, put);
    default:
      return Outcome::kBroken;
  }
}

}  // namespace

PdfFilter PdfFilterNamed(std::string_view name) {
  static constexpr std::pair<std::string_view, PdfFilter> kNames[] = {
      {"FlateDecode", PdfFilter::kFlate},
      {"Fl", PdfFilter::kFlate},
      {"LZWDecode", PdfFilter::kLzw},
      {"LZW", PdfFilter::kLzw},
      {"ASCIIHexDecode", PdfFilter::kAsciiHex},
      {"AHx", PdfFilter::kAsciiHex},
      {"ASCII85Decode", PdfFilter::kAscii85},
      {"A85", PdfFilter::kAscii85},
      {"RunLengthDecode", PdfFilter::kRunLength},
      {"RL", PdfFilter::kRunLength},
      {"DCTDecode", PdfFilter::kDct},
      {"DCT", PdfFilter::kDct},
      {"JPXDecode", PdfFilter::kJpx},
  };
  for (const auto& [known, filter] : kNames)
    if (known == name) return filter;
  return PdfFilter::kUnreadable;
}

PdfDecoded DecodePdfFilters(ByteView in, std::span<const PdfFilterStage> stages,
                            std::size_t limit) {
  PdfDecoded result;
  std::vector<std::uint8_t> next;
  ByteView view = in;
  for (const PdfFilterStage& stage : stages) {
    // Every stage's output is work done, however little the last one gives: run length decodes
    // FF FF to FF FF, and a chain of such stages would decode the stream again and again. What a
    // stage decodes from is among those outputs, so what is held at once keeps to the limit too.
    const Outcome outcome = DecodeStage(view, stage, limit - result.decoded, next);
    result.decoded += next.size();
    result.cut |= outcome == Outcome::kCut;
    result.broken |= outcome == Outcome::kBroken;
    const bool predicted = stage.filter == PdfFilter::kFlate || stage.filter == PdfFilter::kLzw;
    if (predicted && !UndoPdfPredictor(next, stage.params)) result.broken = true;
    std::swap(result.bytes, next);
    next = {};  // what this stage decoded from goes now
    view = result.bytes;
  }
  return result;
}

}  // namespace kartolov::deep
