#include "png.h"

#include <zlib.h>

#include "byte_reader.h"

namespace kartolov::deep {
namespace {

// Lengths and sizes in pixels are at most 2^31 - 1.
constexpr std::uint32_t kLargest = 0x7FFFFFFF;

constexpr std::uint32_t ChunkType(const char (&name)[5]) {
  return std::uint32_t{std::uint8_t(name[0])} << 24 | std::uint32_t{std::uint8_t(name[1])} << 16 |
         std::uint32_t{std::uint8_t(name[2])} << 8 | std::uint32_t{std::uint8_t(name[3])};
}
constexpr std::uint32_t kIhdr = ChunkType("IHDR");
constexpr std::uint32_t kPlte = ChunkType("PLTE");
constexpr std::uint32_t kIdat = ChunkType("IDAT");
constexpr std::uint32_t kIend = ChunkType("IEND");

constexpr std::uint8_t kGrey = 0, kTrueColour = 2, kIndexed = 3, kGreyAlpha = 4;

// A chunk lying whole in the data: its length field at `at`, then type, data and CRC.
struct Chunk {
  std::size_t at = 0;
  std::uint32_t length = 0;
  std::uint32_t type = 0;
  std::size_t dataAt() const { return at + 8; }
  std::size_t end() const { return at + 12 + length; }
};

bool IsLetter(std::uint32_t b) { return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z'); }

bool IsChunkType(std::uint32_t type) {
  return IsLetter(type >> 24) && IsLetter(type >> 16 & 0xFF) && IsLetter(type >> 8 & 0xFF) &&
         IsLetter(type & 0xFF);
}

// Whether the chunk's CRC is the CRC-32 of its type and data.
bool CrcHolds(ByteView data, const Chunk& chunk, std::uint32_t stored) {
  // The chunk lies whole in the data; its type and data are length + 4 <= 2^31 + 3 bytes.
  const auto crc = crc32(0, data.data() + chunk.at + 4, static_cast<uInt>(chunk.length + 4u));
  return crc == stored;
}

// The chunk at pos: a legal length and type, whole in the data, its CRC right.
std::optional<Chunk> ReadChunk(const ByteReader& in, ByteView data, std::size_t pos) {
  const auto length = in.DWordBE(pos);
  const auto type = in.DWordBE(pos + 4);
  if (!length || !type || *length > kLargest || !IsChunkType(*type)) return std::nullopt;
  if (!in.Has(pos, 12 + std::size_t{*length})) return std::nullopt;
  const Chunk chunk{pos, *length, *type};
  if (!CrcHolds(data, chunk, *in.DWordBE(chunk.end() - 4))) return std::nullopt;
  return chunk;
}

// Whether the bit depth is one the colour type allows.
bool LegalDepth(std::uint8_t colourType, std::uint8_t depth) {
  const bool wide = depth == 8 || depth == 16;
  const bool narrow = depth == 1 || depth == 2 || depth == 4;
  switch (colourType) {
    case kGrey:
      return wide || narrow;
    case kIndexed:
      return depth == 8 || narrow;
    case kTrueColour:
    case kGreyAlpha:
    case 6:  // true colour with alpha
      return wide;
    default:
      return false;
  }
}

struct ImageHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t colourType = 0;
};

// IHDR: a size of 1..2^31-1 each way, a legal depth and colour type, the one compression and
// filter method (0), interlace method 0 (none) or 1 (Adam7).
std::optional<ImageHeader> ReadImageHeader(const ByteReader& in, const Chunk& chunk) {
  if (chunk.type != kIhdr || chunk.length != 13) return std::nullopt;
  const std::size_t at = chunk.dataAt();  // the 13 bytes lie in the data: the chunk does
  const std::uint32_t width = *in.DWordBE(at), height = *in.DWordBE(at + 4);
  const std::uint8_t depth = *in.Byte(at + 8), colourType = *in.Byte(at + 9);
  if (width == 0 || width > kLargest || height == 0 || height > kLargest) return std::nullopt;
  if (!LegalDepth(colourType, depth)) return std::nullopt;
  if (*in.Byte(at + 10) != 0 || *in.Byte(at + 11) != 0 || *in.Byte(at + 12) > 1)
    return std::nullopt;
  return ImageHeader{width, height, colourType};
}

// What the chunks after IHDR have shown so far.
struct ChunkOrder {
  bool palette = false;
  bool imageData = false;
};

// Whether a chunk after IHDR may stand where it does: IHDR once, PLTE (1..256 entries) before
// the image data and never with grey, IDAT after the palette an indexed image needs.
bool Allowed(const Chunk& chunk, const ImageHeader& header, ChunkOrder& order) {
  switch (chunk.type) {
    case kIhdr:
      return false;
    case kPlte:
      if (order.imageData || header.colourType == kGrey || header.colourType == kGreyAlpha)
        return false;
      order.palette = true;
      return chunk.length > 0 && chunk.length <= 3 * 256 && chunk.length % 3 == 0;
    case kIdat:
      order.imageData = true;
      return header.colourType != kIndexed || order.palette;
    default:
      return true;
  }
}

}  // namespace

std::optional<Span> MeasurePng(ByteView data, std::size_t signatureAt) {
  const ByteReader in(data);
  if (!in.Matches(signatureAt, kPngSignature)) return std::nullopt;
  const auto first = ReadChunk(in, data, signatureAt + sizeof kPngSignature);
  if (!first) return std::nullopt;
  const auto header = ReadImageHeader(in, *first);
  if (!header) return std::nullopt;
  ChunkOrder order;
  for (std::size_t pos = first->end();;) {
    const auto chunk = ReadChunk(in, data, pos);
    if (!chunk || !Allowed(*chunk, *header, order)) return std::nullopt;
    pos = chunk->end();
    if (chunk->type != kIend) continue;
    if (chunk->length != 0 || !order.imageData) return std::nullopt;
    return Span{signatureAt, pos - signatureAt, header->width, header->height};
  }
}

}  // namespace kartolov::deep
