#include "deep/containers/pdf/png_writer.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "bytes/byte_writer.h"
#include "bytes/crc32.h"
#include "deep/kinds/png.h"

namespace kartolov::deep {
namespace {

// A chunk holds at most 2^31 - 1 bytes.
constexpr std::size_t kLargestChunk = 0x7FFFFFFF;
// Rows are gathered to about this many bytes before each call of deflate, and its output taken
// in pieces of this size, each an IDAT chunk.
constexpr std::size_t kPiece = std::size_t{1} << 18;
// Rows filtered Up, then level 1 with run-length matching only. Measured on 8-bit RGB against
// level 1's full matching on unfiltered rows: on two photographs 1.6 times as fast and 15 and 26
// per cent smaller; on a texture as fast and a quarter smaller; on a screenshot and a diagram as
// fast and 40 per cent larger, both packed to under a tenth either way.
constexpr int kLevel = 1;
constexpr int kStrategy = Z_RLE;

}  // namespace

PngWriter::PngWriter(const PngHeader& header, ByteView palette) {
  bytes_.assign(std::begin(kPngSignature), std::end(kPngSignature));
  std::vector<std::uint8_t> fields;
  ByteWriter out(fields);
  out.DWordBE(header.width);
  out.DWordBE(header.height);
  // Then compression, filter and interlace methods, all 0.
  fields.insert(fields.end(), {header.bitDepth, header.colourType, 0, 0, 0});
  Chunk("IHDR", fields);
  if (!palette.empty()) Chunk("PLTE", palette);
}

void PngWriter::ImageData(ByteView zlib) {
  // Room for its chunks and IEND at once: the PNG is not moved while it grows, and holds no more.
  const std::size_t chunks = zlib.size() / kLargestChunk + 1;
  bytes_.reserve(bytes_.size() + zlib.size() + 12 * (chunks + 1));
  for (std::size_t at = 0; at < zlib.size(); at += kLargestChunk)
    Chunk("IDAT", zlib.subspan(at, std::min(kLargestChunk, zlib.size() - at)));
}

std::vector<std::uint8_t> PngWriter::Finish() {
  Chunk("IEND", {});
  return std::move(bytes_);
}

void PngWriter::Chunk(const char (&type)[5], ByteView data) {
  ByteWriter out(bytes_);
  out.DWordBE(static_cast<std::uint32_t>(data.size()));
  const std::size_t typeAt = bytes_.size();
  bytes_.insert(bytes_.end(), type, type + 4);
  bytes_.insert(bytes_.end(), data.begin(), data.end());
  out.DWordBE(Crc32(ByteView(bytes_).subspan(typeAt, 4 + data.size())));
}

std::uint64_t PngRowBytes(const PngHeader& header) {
  const unsigned channels = header.colourType == kPngTrueColour ? 3 : 1;
  return (std::uint64_t{header.width} * channels * header.bitDepth + 7) / 8;
}

PngRowDeflater::PngRowDeflater(PngWriter& png, const PngHeader& header)
    : png_(png),
      rowBytes_(PngRowBytes(header)),
      // Up predicts whole samples; indices and packed bits it would only scramble.
      up_(header.colourType != kPngIndexed && header.bitDepth >= 8),
      z_(std::make_unique<z_stream>()),
      row_(rowBytes_),
      above_(rowBytes_) {
  ok_ = deflateInit2(z_.get(), kLevel, Z_DEFLATED, MAX_WBITS, 8, kStrategy) == Z_OK;
  // Buffers no larger than a small image needs: a PDF may hold thousands of icons.
  const std::uint64_t rows = (std::uint64_t{rowBytes_} + 1) * header.height;
  filtered_.resize(std::max<std::uint64_t>(rowBytes_ + 1, std::min<std::uint64_t>(kPiece, rows)));
  compressed_.resize(std::min<std::uint64_t>(kPiece, rows + rows / 8 + 64));
}

PngRowDeflater::~PngRowDeflater() {
  if (ok_) deflateEnd(z_.get());
}

std::span<std::uint8_t> PngRowDeflater::NextRow() {
  if (rowGiven_) FilterRow();
  rowGiven_ = true;
  return row_;
}

bool PngRowDeflater::Finish() {
  if (rowGiven_) FilterRow();
  rowGiven_ = false;
  Compress(Z_FINISH);
  return ok_;
}

void PngRowDeflater::FilterRow() {
  if (filtered_.size() - filled_ < rowBytes_ + 1) Compress(Z_NO_FLUSH);
  std::uint8_t* out = filtered_.data() + filled_;
  out[0] = up_ ? 2 : 0;
  if (up_) {
    for (std::size_t i = 0; i < rowBytes_; ++i)
      out[1 + i] = static_cast<std::uint8_t>(row_[i] - above_[i]);
    row_.swap(above_);
  } else {
    std::memcpy(out + 1, row_.data(), rowBytes_);
  }
  filled_ += rowBytes_ + 1;
}

void PngRowDeflater::Compress(int flush) {
  // filtered_ holds at most max(kPiece, one row), a row at most 1 GiB: uInt counts it.
  z_->next_in = filtered_.data();
  z_->avail_in = static_cast<uInt>(filled_);
  filled_ = 0;
  int code = Z_OK;
  while (ok_ && (z_->avail_in > 0 || (flush == Z_FINISH && code != Z_STREAM_END))) {
    z_->next_out = compressed_.data();
    z_->avail_out = static_cast<uInt>(compressed_.size());
    code = deflate(z_.get(), flush);
    ok_ = code == Z_OK || code == Z_STREAM_END;
    png_.ImageData(ByteView(compressed_).first(compressed_.size() - z_->avail_out));
  }
}

}  // namespace kartolov::deep
