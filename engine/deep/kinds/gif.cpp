#include "deep/kinds/gif.h"

#include <algorithm>
#include <array>

#include "bytes/byte_reader.h"
#include "bytes/chain_memo.h"

namespace kartolov::deep {
namespace {

constexpr std::uint8_t kExtension = 0x21;
constexpr std::uint8_t kImage = 0x2C;
constexpr std::uint8_t kTrailer = 0x3B;

constexpr std::size_t kHeaderSize = 6;
constexpr std::size_t kScreenSize = 7;
constexpr std::size_t kImageDescriptorSize = 10;

// Extensions whose first sub-block has a fixed size.
constexpr std::uint8_t kGraphicControl = 0xF9;
constexpr std::uint8_t kPlainText = 0x01;
constexpr std::uint8_t kApplication = 0xFF;

// The minimum code size is 2 even for two colours and at most 8, for 256; the first codes are
// one bit wider, and no code may pass 12 bits.
constexpr std::uint8_t kSmallestCodeSize = 2;
constexpr std::uint8_t kLargestCodeSize = 8;
constexpr unsigned kLongestCode = 12;
constexpr unsigned kTableSize = 1u << kLongestCode;

// Whether the version after "GIF8" is "7a" or "9a".
bool KnownVersion(const ByteReader& in, std::size_t at) {
  const auto digit = in.Byte(at + 4);
  return (digit == '7' || digit == '9') && in.Byte(at + 5) == 'a';
}

// The bytes of the colour table that a packed field announces (flag in bit 7, size in bits 0-2).
std::size_t ColourTableSize(std::uint8_t packed) {
  return (packed & 0x80) ? std::size_t{3} << ((packed & 0x07) + 1) : 0;
}

// Sub-block chains that earlier walks read: blocks of nested candidates may begin anywhere in one
// long chain and then all run along its rest.
using SubBlockMemo = ChainMemo<NoSummary>;

// The end of the chain of sub-blocks at pos, past its zero-size terminator; nothing if the data
// ends first.
std::optional<std::size_t> SkipSubBlocks(const ByteReader& in, std::size_t pos,
                                         SubBlockMemo* memo) {
  if (memo) {
    const auto rest = memo->Follow(pos, [&](std::size_t at) -> Link<NoSummary> {
      const auto size = in.Byte(at);
      if (!size) return {};
      if (*size == 0) return {LinkKind::kLast};
      return {LinkKind::kNext, at + 1 + std::size_t{*size}};
    });
    if (rest.lastKind != LinkKind::kLast) return std::nullopt;
    return rest.lastAt + 1;
  }
  for (;;) {
    const auto size = in.Byte(pos);
    if (!size) return std::nullopt;
    pos += 1 + std::size_t{*size};  // at most 256 past a byte inside the data: no overflow
    if (*size == 0) return pos;
  }
}

// The size that an extension's first sub-block must have, or 0 where any size goes.
std::uint8_t FixedFirstBlock(std::uint8_t label) {
  switch (label) {
    case kGraphicControl:
      return 4;
    case kPlainText:
      return 12;
    case kApplication:
      return 11;
    default:
      return 0;
  }
}

// The end of the extension introduced at pos; the graphic control block is whole and alone.
std::optional<std::size_t> SkipExtension(const ByteReader& in, std::size_t pos,
                                         SubBlockMemo* memo) {
  const auto label = in.Byte(pos + 1);
  if (!label) return std::nullopt;
  const std::uint8_t fixed = FixedFirstBlock(*label);
  if (fixed != 0 && in.Byte(pos + 2) != fixed) return std::nullopt;
  if (*label == kGraphicControl && in.Byte(pos + 3 + fixed) != 0) return std::nullopt;
  return SkipSubBlocks(in, pos + 2, memo);
}

// The bytes of a chain of sub-blocks that lies whole in the data, without their size bytes.
class SubBlockBytes {
 public:
  SubBlockBytes(const ByteReader& in, std::size_t at) : in_(in), next_(at) {}

  // The next byte; nothing past the last sub-block.
  std::optional<std::uint8_t> Next() {
    while (left_ == 0) {
      left_ = *in_.Byte(next_);
      if (left_ == 0) return std::nullopt;
      ++next_;
    }
    --left_;
    return *in_.Byte(next_++);
  }

 private:
  const ByteReader& in_;
  std::size_t next_;   // the next byte of data or size byte
  unsigned left_ = 0;  // data bytes of the sub-block left from next_
};

// Whether the LZW codes in the image's sub-blocks decode as a decoder reads them, least
// significant bit first: each code within the table built so far (one past it, the string
// before and its first byte), the code size growing as the table fills, up to 12 bits, where
// the table stays as it is until a clear code. They must reach the end code, or, as some
// encoders leave it out, run out of data with every pixel of the image given; what follows the
// end code is left, as decoders leave it. A cut or spliced stream reads codes past the table.
// Exactly: the end code only after every pixel and no more, as a picture whose fragments were
// joined by their structure alone must show, which a fragment left out or taken twice would not.
bool LzwWhole(const ByteReader& in, std::size_t dataAt, std::uint8_t minimumCodeSize,
              std::uint64_t pixels, bool exactly) {
  const unsigned clear = 1u << minimumCodeSize, end = clear + 1;
  // Of each code's string: a byte's code is one long, the codes after the end code are set as
  // they are added, and no other is read.
  std::array<std::uint16_t, kTableSize> lengths;
  std::fill_n(lengths.begin(), clear, std::uint16_t{1});
  unsigned width = minimumCodeSize + 1, next = clear + 2, previous = kTableSize;
  std::uint64_t given = 0;
  std::uint32_t bits = 0;
  unsigned held = 0;
  SubBlockBytes bytes(in, dataAt);
  for (;;) {
    while (held < width) {
      const auto byte = bytes.Next();
      if (!byte) return given >= pixels;
      bits |= std::uint32_t{*byte} << held;
      held += 8;
    }
    const unsigned code = bits & ((1u << width) - 1);
    bits >>= width;
    held -= width;
    if (code == clear) {
      width = minimumCodeSize + 1;
      next = clear + 2;
      previous = kTableSize;
      continue;
    }
    if (code == end) return !exactly || given == pixels;
    if (previous == kTableSize) {  // the first code after a clear is a byte's
      if (code > clear) return false;
      given += 1;
      previous = code;
      continue;
    }
    if (code > next) return false;
    const unsigned length = code == next ? lengths[previous] + 1u : lengths[code];
    if (next < kTableSize) {
      lengths[next] = static_cast<std::uint16_t>(lengths[previous] + 1);
      if (++next == 1u << width && width < kLongestCode) ++width;
    }
    given += length;
    previous = code;
  }
}

// The end of the image introduced at pos: descriptor, local colour table, LZW minimum code size
// and image data that holds at least one byte and decodes.
std::optional<std::size_t> SkipImage(const ByteReader& in, std::size_t pos, SubBlockMemo* memo,
                                     bool exactly) {
  const auto packed = in.Byte(pos + kImageDescriptorSize - 1);
  if (!packed) return std::nullopt;
  const std::size_t codeSizeAt = pos + kImageDescriptorSize + ColourTableSize(*packed);
  const auto codeSize = in.Byte(codeSizeAt);
  if (!codeSize || *codeSize < kSmallestCodeSize || *codeSize > kLargestCodeSize)
    return std::nullopt;
  if (in.Byte(codeSizeAt + 1).value_or(0) == 0) return std::nullopt;
  const auto end = SkipSubBlocks(in, codeSizeAt + 1, memo);
  // The descriptor lies before the code size, which is in the data.
  const std::uint64_t pixels = std::uint64_t{*in.WordLE(pos + 5)} * *in.WordLE(pos + 7);
  if (!end || !LzwWhole(in, codeSizeAt + 1, *codeSize, pixels, exactly)) return std::nullopt;
  return end;
}

constexpr std::uint32_t kSawImage = 1;

// The blocks from pos to the trailer: the end past it, and whether an image came on the way.
WalkOutcome WalkBlocks(const ByteReader& in, std::size_t pos, WalkTrail& trail,
                       SubBlockMemo* subBlocks, bool exactly) {
  for (;;) {
    if (const WalkOutcome* known = trail.Known(pos)) return trail.End(*known);
    const auto block = in.Byte(pos);
    if (block == kTrailer) return trail.End({pos + 1});
    trail.Pass(pos, block == kImage ? kSawImage : 0);
    std::optional<std::size_t> next;
    if (block == kExtension) {
      next = SkipExtension(in, pos, subBlocks);
    } else if (block == kImage) {
      next = SkipImage(in, pos, subBlocks, exactly);
    }
    if (!next) return trail.End({});
    pos = *next;
  }
}

std::optional<Span> Measure(ByteView data, std::size_t signatureAt, WalkMemo* memo, bool exactly) {
  const ByteReader in(data);
  if (!in.Matches(signatureAt, kGifSignature) || !KnownVersion(in, signatureAt))
    return std::nullopt;
  const std::size_t screenAt = signatureAt + kHeaderSize;
  const auto width = in.WordLE(screenAt);
  const auto height = in.WordLE(screenAt + 2);
  const auto packed = in.Byte(screenAt + 4);
  if (!width || !height || !packed || *width == 0 || *height == 0) return std::nullopt;
  WalkTrail trail(memo);
  const WalkOutcome blocks =
      WalkBlocks(in, screenAt + kScreenSize + ColourTableSize(*packed), trail,
                 memo ? &memo->Own<SubBlockMemo>() : nullptr, exactly);
  if (blocks.end == npos || !(blocks.flags & kSawImage)) return std::nullopt;
  return Span{signatureAt, blocks.end - signatureAt, *width, *height};
}

}  // namespace

std::optional<Span> MeasureGif(ByteView data, std::size_t signatureAt, WalkMemo* memo) {
  return Measure(data, signatureAt, memo, false);
}

bool GifGivesEveryPixel(ByteView gif) {
  const auto span = Measure(gif, 0, nullptr, true);
  return span && span->length == gif.size();
}

}  // namespace kartolov::deep
