#include "deep/kinds/icon.h"

#include "bytes/byte_reader.h"
#include "bytes/extent.h"

namespace kartolov::deep {
namespace {

enum class DirectoryType : std::uint16_t { kIcon = 1, kCursor = 2 };

constexpr std::size_t kHeaderSize = 6;
constexpr std::size_t kEntrySize = 16;
// Real icons hold a handful of sizes and depths; a count far beyond that is no directory.
constexpr std::uint16_t kMaxImages = 512;
constexpr std::uint32_t kInfoHeaderSize = 40;  // BITMAPINFOHEADER
constexpr std::uint8_t kPngSignature[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr std::uint8_t kPngHeaderChunk[] = {0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52};
constexpr std::uint32_t kPngHeadSize = 8 + 8 + 13 + 4;  // signature and the whole IHDR chunk

struct Image {
  std::uint64_t end = 0;  // from the directory's start
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// An entry's width or height byte: 0 stands for 256.
std::uint32_t Dimension(std::uint8_t stored) { return stored == 0 ? 256 : stored; }

bool IsBitCount(std::uint16_t bits) {
  return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// Whether an icon entry's planes and bit count are ones a writer can store (0: unstated).
bool IconFormatFits(std::uint16_t planes, std::uint16_t bits) {
  return planes <= 1 && (bits == 0 || IsBitCount(bits));
}

// Whether the image's bytes, whole in the data at `at`, begin as a PNG or as a BITMAPINFOHEADER
// of the entry's size (its height counting the AND mask below the colours).
bool ImageBeginsRight(const ByteReader& r, std::size_t at, std::uint32_t size, std::uint32_t width,
                      std::uint32_t height) {
  if (r.Matches(at, kPngSignature))
    return size >= kPngHeadSize && r.Matches(at + 8, kPngHeaderChunk);
  if (size < kInfoHeaderSize) return false;
  const auto headerSize = r.DWordLE(at);
  const auto bmpWidth = r.DWordLE(at + 4);
  const auto bmpHeight = r.DWordLE(at + 8);
  const auto planes = r.WordLE(at + 12);
  const auto bits = r.WordLE(at + 14);
  return headerSize == kInfoHeaderSize && bmpWidth == width && bmpHeight == 2 * height &&
         planes == 1 && bits && IsBitCount(*bits);
}

// The image that the entry at entryAt describes, if the entry is sound and the image lies whole
// in the data after the directory, which ends at directoryEnd (both offsets absolute).
std::optional<Image> ReadEntry(const ByteReader& r, std::size_t start, std::size_t entryAt,
                               std::size_t directoryEnd, DirectoryType type) {
  const auto widthByte = r.Byte(entryAt);
  const auto heightByte = r.Byte(entryAt + 1);
  const auto reserved = r.Byte(entryAt + 3);
  const auto planes = r.WordLE(entryAt + 4);  // a cursor's hotspot x
  const auto bits = r.WordLE(entryAt + 6);    // a cursor's hotspot y
  const auto size = r.DWordLE(entryAt + 8);
  const auto offset = r.DWordLE(entryAt + 12);
  if (!widthByte || !heightByte || !planes || !bits || !size || !offset) return std::nullopt;
  // The format's documents have the reserved byte zero.
  if (reserved != 0 || *size == 0) return std::nullopt;
  if (type == DirectoryType::kIcon && !IconFormatFits(*planes, *bits)) return std::nullopt;
  const std::uint64_t at = std::uint64_t{start} + *offset;
  if (at < directoryEnd || !Fits(r.size(), at, *size)) return std::nullopt;
  const Image image{*offset + std::uint64_t{*size}, Dimension(*widthByte), Dimension(*heightByte)};
  if (!ImageBeginsRight(r, static_cast<std::size_t>(at), *size, image.width, image.height))
    return std::nullopt;
  return image;
}

// The directory at `start` with every image it lists; the span ends where the last-ending image
// ends and carries the largest image's size.
std::optional<Span> MeasureDirectory(ByteView data, std::size_t start, DirectoryType type) {
  const ByteReader r(data);
  const auto reserved = r.WordLE(start);
  const auto stored = r.WordLE(start + 2);
  const auto count = r.WordLE(start + 4);
  if (reserved != 0 || stored != static_cast<std::uint16_t>(type) || !count) return std::nullopt;
  if (*count == 0 || *count > kMaxImages) return std::nullopt;
  if (!r.Has(start, kHeaderSize + kEntrySize * *count)) return std::nullopt;
  const std::size_t directoryEnd = start + kHeaderSize + kEntrySize * *count;

  Span span{start, 0, 0, 0};
  std::uint64_t largestArea = 0;
  for (std::size_t i = 0; i < *count; ++i) {
    const auto image =
        ReadEntry(r, start, start + kHeaderSize + kEntrySize * i, directoryEnd, type);
    if (!image) return std::nullopt;
    // In bounds of size_t: the image lies in the data.
    if (image->end > span.length) span.length = static_cast<std::size_t>(image->end);
    const std::uint64_t area = std::uint64_t{image->width} * image->height;
    if (area > largestArea) {
      largestArea = area;
      span.width = image->width;
      span.height = image->height;
    }
  }
  return span;
}

}  // namespace

std::optional<Span> MeasureIcon(ByteView data, std::size_t signatureAt, WalkMemo* /*memo*/) {
  return MeasureDirectory(data, signatureAt, DirectoryType::kIcon);
}

std::optional<Span> MeasureCursor(ByteView data, std::size_t signatureAt, WalkMemo* /*memo*/) {
  return MeasureDirectory(data, signatureAt, DirectoryType::kCursor);
}

}  // namespace kartolov::deep
