#pragma once
// A PNG file written from its parts: the signature, IHDR, PLTE where the image has a palette,
// the image's zlib stream as IDAT chunks, IEND. The stream is given as it is, or made here from
// rows at a fast level of compression.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "byte_search.h"

struct z_stream_s;  // zlib's, kept out of the files that include this one

namespace kartolov::deep {

inline constexpr std::uint8_t kPngGrey = 0, kPngTrueColour = 2, kPngIndexed = 3;

struct PngHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t bitDepth = 8;
  std::uint8_t colourType = kPngGrey;
};

class PngWriter {
 public:
  // Starts the file: the signature, IHDR and, where palette (RGB triples) is not empty, PLTE.
  PngWriter(const PngHeader& header, ByteView palette);
  // Appends bytes of the image's zlib stream.
  void ImageData(ByteView zlib);
  // Ends the file with IEND and gives it.
  std::vector<std::uint8_t> Finish();

 private:
  void Chunk(const char (&type)[5], ByteView data);

  std::vector<std::uint8_t> bytes_;
};

// The bytes of one row of the image, its filter type not counted.
std::uint64_t PngRowBytes(const PngHeader& header);

// The rows of an image, filtered and compressed into a writer's image data.
class PngRowDeflater {
 public:
  PngRowDeflater(PngWriter& png, const PngHeader& header);
  ~PngRowDeflater();
  PngRowDeflater(const PngRowDeflater&) = delete;
  PngRowDeflater& operator=(const PngRowDeflater&) = delete;

  // Room for the next row's bytes, to be filled before the next call.
  std::span<std::uint8_t> NextRow();
  // Compresses what is left and ends the stream; false where zlib failed at any point.
  bool Finish();

 private:
  void FilterRow();
  void Compress(int flush);

  PngWriter& png_;
  std::size_t rowBytes_;
  bool up_;  // whether rows are filtered Up (by the row above) rather than not at all
  std::unique_ptr<z_stream_s> z_;
  bool ok_ = false;
  std::vector<std::uint8_t> row_, above_;  // the row being given, the one before it
  bool rowGiven_ = false;
  std::vector<std::uint8_t> filtered_;  // rows to be compressed, each after its filter type
  std::size_t filled_ = 0;
  std::vector<std::uint8_t> compressed_;
};

}  // namespace kartolov::deep
