#include "gif.h"

#include "byte_reader.h"
#include "chain_memo.h"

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

// The minimum code size is 2 even for two colours; the first codes are one bit wider, and no
// code may pass 12 bits.
constexpr std::uint8_t kSmallestCodeSize = 2;
constexpr std::uint8_t kLargestCodeSize = 11;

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

// The end of the image introduced at pos: descriptor, local colour table, LZW minimum code size
// and image data that holds at least one byte.
std::optional<std::size_t> SkipImage(const ByteReader& in, std::size_t pos, SubBlockMemo* memo) {
  const auto packed = in.Byte(pos + kImageDescriptorSize - 1);
  if (!packed) return std::nullopt;
  const std::size_t codeSizeAt = pos + kImageDescriptorSize + ColourTableSize(*packed);
  const auto codeSize = in.Byte(codeSizeAt);
  if (!codeSize || *codeSize < kSmallestCodeSize || *codeSize > kLargestCodeSize)
    return std::nullopt;
  if (in.Byte(codeSizeAt + 1).value_or(0) == 0) return std::nullopt;
  return SkipSubBlocks(in, codeSizeAt + 1, memo);
}

constexpr std::uint32_t kSawImage = 1;

// The blocks from pos to the trailer: the end past it, and whether an image came on the way.
WalkOutcome WalkBlocks(const ByteReader& in, std::size_t pos, WalkTrail& trail,
                       SubBlockMemo* subBlocks) {
  for (;;) {
    if (const WalkOutcome* known = trail.Known(pos)) return trail.End(*known);
    const auto block = in.Byte(pos);
    if (block == kTrailer) return trail.End({pos + 1});
    trail.Pass(pos, block == kImage ? kSawImage : 0);
    std::optional<std::size_t> next;
    if (block == kExtension) {
      next = SkipExtension(in, pos, subBlocks);
    } else if (block == kImage) {
      next = SkipImage(in, pos, subBlocks);
    }
    if (!next) return trail.End({});
    pos = *next;
  }
}

std::optional<Span> Measure(ByteView data, std::size_t signatureAt, WalkMemo* memo) {
  const ByteReader in(data);
  if (!in.Matches(signatureAt, kGifSignature) || !KnownVersion(in, signatureAt))
    return std::nullopt;
  const std::size_t screenAt = signatureAt + kHeaderSize;
  const auto width = in.WordLE(screenAt);
  const auto height = in.WordLE(screenAt + 2);
  const auto packed = in.Byte(screenAt + 4);
  if (!width || !height || !packed || *width == 0 || *height == 0) return std::nullopt;
  WalkTrail trail(memo);
  const WalkOutcome blocks = WalkBlocks(in, screenAt + kScreenSize + ColourTableSize(*packed),
                                        trail, memo ? &memo->Own<SubBlockMemo>() : nullptr);
  if (blocks.end == npos || !(blocks.flags & kSawImage)) return std::nullopt;
  return Span{signatureAt, blocks.end - signatureAt, *width, *height};
}

}  // namespace

std::optional<Span> MeasureGif(ByteView data, std::size_t signatureAt) {
  return Measure(data, signatureAt, nullptr);
}

std::optional<Span> MeasureGifRemembering(ByteView data, std::size_t signatureAt, WalkMemo& memo) {
  return Measure(data, signatureAt, &memo);
}

}  // namespace kartolov::deep
