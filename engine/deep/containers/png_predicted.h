#pragma once
// Zlib streams of rows under PNG's filter types (PDF's FlateDecode with a PNG predictor, a PNG's
// image data), read a piece at a time: however large the image, only a few rows are held.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "byte_search.h"

namespace kartolov::deep {

class ExactInflater;

// Where the zlib stream at the start of `stream` ends, when it inflates to exactly `rows` rows
// of rowBytes bytes, each after a filter type 0-4; nothing otherwise.
std::optional<std::size_t> PngPredictedLength(ByteView stream, std::size_t rowBytes,
                                              std::uint32_t rows);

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
