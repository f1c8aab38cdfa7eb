#pragma once
// Zlib streams of rows under PNG's filter types (PDF's FlateDecode with a PNG predictor, a PNG's
// image data), read a piece at a time: however large the image, only a few rows are held.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "byte_search.h"

namespace kartolov::deep {

class ExactInflater;

// Where the zlib stream at the start of `stream` ends, when it inflates to exactly `rows` rows
// of rowBytes bytes, each after a filter type 0-4; nothing otherwise.
std::optional<std::size_t> PngPredictedLength(ByteView stream, std::size_t rowBytes,
                                              std::uint32_t rows);

// Rows of one size, one after another: an image's, or one pass of an interlaced one.
struct RowRun {
  std::uint64_t rowBytes = 0;
  std::uint32_t rows = 0;
};

// A zlib stream given in pieces (a PNG's IDAT chunks): each call gives the next, nothing after
// the last.
using StreamPieces = std::function<std::optional<ByteView>()>;

// Whether the stream inflates to exactly the rows of `runs`, one run after another, each row
// after a filter type 0-4, and ends right after them, its Adler-32 right. What lies after the
// stream's end is not read.
bool RowsInflateWhole(const StreamPieces& pieces, std::span<const RowRun> runs);

// The rows of such a stream, their filters undone.
class PngPredictedRows {
 public:
  // bytesPerPixel: how far back the Sub, Average and Paeth filters look (1 below 8 bits a pixel).
  PngPredictedRows(ByteView stream, std::size_t rowBytes, std::size_t bytesPerPixel,
                   std::uint32_t rows);
  ~PngPredictedRows();

  // The next row, valid until the next call; nothing where the stream breaks or ends before it,
  // or its filter type is none of PNG's.
  std::optional<ByteView> Next();
  // Whether the stream ends right after the rows, all of them read.
  bool EndsWhole();

 private:
  std::unique_ptr<ExactInflater> in_;
  std::size_t rowBytes_;
  std::size_t bytesPerPixel_;
  ByteView piece_;                  // inflated bytes not yet taken into a row
  std::vector<std::uint8_t> rows_;  // two rows, each after its filter type: this one, the last
  bool second_ = false;             // whether this row is the second of rows_
};

}  // namespace kartolov::deep
