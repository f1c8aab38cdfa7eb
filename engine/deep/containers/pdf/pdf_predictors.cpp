#include "deep/containers/pdf/pdf_predictors.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "deep/containers/pdf/pdf_filters.h"

namespace kartolov::deep {
namespace {

struct Rows {
  std::size_t bytes = 0;       // one row's bytes, without a PNG filter byte
  std::size_t pixelBytes = 0;  // PNG's bpp: the bytes of one pixel, at least 1
  std::uint64_t samples = 0;   // one row's samples
};

std::optional<Rows> RowsOf(const PdfFilterParams& p) {
  const int bits = p.bitsPerComponent;
  if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16) return std::nullopt;
  if (p.colors < 1 || p.colors > 32 || p.columns < 1 || p.columns > (std::uint64_t{1} << 32))
    return std::nullopt;
  Rows rows;
  rows.samples = p.columns * static_cast<std::uint64_t>(p.colors);
  rows.bytes = static_cast<std::size_t>((rows.samples * bits + 7) / 8);
  rows.pixelBytes = std::max(1, p.colors * bits / 8);
  return rows;
}

std::uint8_t Paeth(int left, int up, int upLeft) {
  const int p = left + up - upLeft;
  const int pa = std::abs(p - left), pb = std::abs(p - up), pc = std::abs(p - upLeft);
  if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(left);
  return static_cast<std::uint8_t>(pb <= pc ? up : upLeft);
}

// Each row is a filter byte then the row's bytes; the rows are decoded towards the front, over
// bytes already read, the row above lying just before the one being decoded.
bool UndoPng(std::vector<std::uint8_t>& bytes, const Rows& rows) {
  std::size_t read = 0, written = 0;
  while (read < bytes.size()) {
    const std::uint8_t filter = bytes[read++];
    if (filter > 4) return false;
    const std::size_t length = std::min(rows.bytes, bytes.size() - read);
    const bool first = written == 0;
    for (std::size_t i = 0; i < length; ++i) {
      const int left = i >= rows.pixelBytes ? bytes[written + i - rows.pixelBytes] : 0;
      const int up = first ? 0 : bytes[written + i - rows.bytes];
      const int upLeft =
          first || i < rows.pixelBytes ? 0 : bytes[written + i - rows.bytes - rows.pixelBytes];
      const int raw = bytes[read + i];
      int value = raw;
      if (filter == 1) value = raw + left;
      if (filter == 2) value = raw + up;
      if (filter == 3) value = raw + (left + up) / 2;
      if (filter == 4) value = raw + Paeth(left, up, upLeft);
      bytes[written + i] = static_cast<std::uint8_t>(value);
    }
    read += length;
    written += length;
  }
  bytes.resize(written);
  return true;
}

unsigned Sample(const std::uint8_t* row, std::uint64_t s, int bits) {
  if (bits == 16) return static_cast<unsigned>(row[2 * s] << 8 | row[2 * s + 1]);
  if (bits == 8) return row[s];
  const std::uint64_t bit = s * bits;
  return (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
}

void SetSample(std::uint8_t* row, std::uint64_t s, int bits, unsigned value) {
  if (bits == 16) {
    row[2 * s] = static_cast<std::uint8_t>(value >> 8);
    row[2 * s + 1] = static_cast<std::uint8_t>(value);
  } else if (bits == 8) {
    row[s] = static_cast<std::uint8_t>(value);
  } else {
    const std::uint64_t bit = s * bits;
    const unsigned shift = static_cast<unsigned>(8 - bits - bit % 8), mask = (1u << bits) - 1;
    row[bit / 8] =
        static_cast<std::uint8_t>((row[bit / 8] & ~(mask << shift)) | ((value & mask) << shift));
  }
}

// Each sample after a row's first pixel is the difference from the same component to its left.
void UndoTiff(std::vector<std::uint8_t>& bytes, const Rows& rows, const PdfFilterParams& p) {
  const int bits = p.bitsPerComponent;
  for (std::size_t start = 0; start < bytes.size(); start += rows.bytes) {
    const std::size_t length = std::min(rows.bytes, bytes.size() - start);
    const std::uint64_t samples = std::min<std::uint64_t>(rows.samples, length * 8 / bits);
    std::uint8_t* row = bytes.data() + start;
    for (std::uint64_t s = p.colors; s < samples; ++s)
      SetSample(row, s, bits, Sample(row, s, bits) + Sample(row, s - p.colors, bits));
  }
}

}  // namespace

bool UndoPdfPredictor(std::vector<std::uint8_t>& bytes, const PdfFilterParams& params) {
  if (params.predictor <= 1) return true;
  const auto rows = RowsOf(params);
  const bool known = params.predictor == 2 || (params.predictor >= 10 && params.predictor <= 15);
  bool undone = rows && known;
  if (undone && params.predictor == 2) UndoTiff(bytes, *rows, params);
  if (undone && params.predictor >= 10) undone = UndoPng(bytes, *rows);
  if (!undone) bytes.clear();
  return undone;
}

}  // namespace kartolov::deep
