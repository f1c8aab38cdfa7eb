#include "deep/containers/office/dib.h"

#include "bytes/byte_reader.h"
#include "bytes/byte_writer.h"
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

}  // namespace

std::optional<RebuiltPicture> BmpFromDib(ByteView dib) {
  const auto pixelsAt = PixelsAt(ByteReader(dib));
  if (!pixelsAt || *pixelsAt > dib.size()) return std::nullopt;
  RebuiltPicture bmp;
  bmp.ext = kDeepBmp.Ext;
  ByteWriter out(bmp.bytes);
  out.Byte('B');
  out.Byte('M');
  out.DWordLE(static_cast<std::uint32_t>(kFileHeaderSize + dib.size()));
  out.DWordLE(0);  // reserved
  out.DWordLE(static_cast<std::uint32_t>(kFileHeaderSize + *pixelsAt));
  bmp.bytes.insert(bmp.bytes.end(), dib.begin(), dib.end());
  const auto whole = MeasureBmp(bmp.bytes, 0);
  if (!whole) return std::nullopt;
  bmp.bytes.resize(whole->length);
  out.DWordLEAt(2, static_cast<std::uint32_t>(whole->length));  // the file size, now measured
  bmp.width = whole->width;
  bmp.height = whole->height;
  return bmp;
}

}  // namespace kartolov::deep
