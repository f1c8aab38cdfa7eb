#include "deep/containers/office/dib.h"

#include "bytes/byte_reader.h"
#include "deep/kinds/bmp.h"

namespace kartolov::deep {
namespace {

constexpr std::size_t kFileHeaderSize = 14;
constexpr std::uint32_t kCoreHeaderSize = 12;
constexpr std::uint32_t kInfoHeaderSize = 40;

// Where the pixels begin after the DIB's header, masks and colour table, from the DIB's start.
std::optional<std::uint64_t> PixelsAt(const ByteReader& in) {
  const auto size = in.DWordLE(0);
  if (!size) return std::nullopt;
  if (*size == kCoreHeaderSize) {
    const auto bits = in.WordLE(10);
    if (!bits) return std::nullopt;
    return std::uint64_t{kCoreHeaderSize} + (*bits <= 8 ? 3u << *bits : 0u);
  }
  const auto bits = in.WordLE(14);
  const auto compression = in.DWordLE(16), used = in.DWordLE(32);
  if (!bits || !compression || !used || *bits > 32) return std::nullopt;
  std::uint64_t entries = *used;
  if (entries == 0 && *bits >= 1 && *bits <= 8) entries = std::uint64_t{1} << *bits;
  std::uint64_t masks = 0;
  if (*size == kInfoHeaderSize && *compression == 3) masks = 12;
  if (*size == kInfoHeaderSize && *compression == 6) masks = 16;
  return *size + masks + entries * 4;
}

void PutDWordLE(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint64_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

std::optional<RebuiltPicture> BmpFromDib(ByteView dib) {
  const auto pixelsAt = PixelsAt(ByteReader(dib));
  if (!pixelsAt || *pixelsAt > dib.size()) return std::nullopt;
  RebuiltPicture bmp;
  bmp.ext = kDeepBmp.Ext;
  bmp.bytes.resize(kFileHeaderSize);
  bmp.bytes[0] = 'B';
  bmp.bytes[1] = 'M';
  PutDWordLE(bmp.bytes, 2, kFileHeaderSize + dib.size());
  PutDWordLE(bmp.bytes, 10, kFileHeaderSize + *pixelsAt);
  bmp.bytes.insert(bmp.bytes.end(), dib.begin(), dib.end());
  const auto whole = MeasureBmp(bmp.bytes, 0);
  if (!whole) return std::nullopt;
  bmp.bytes.resize(whole->length);
  PutDWordLE(bmp.bytes, 2, whole->length);
  bmp.width = whole->width;
  bmp.height = whole->height;
  return bmp;
}

}  // namespace kartolov::deep
