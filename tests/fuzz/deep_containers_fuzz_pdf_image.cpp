// Fuzz target for PDF images made PNG files. The input is a small header of the image's fields,
// then its decode array, lookup table, and samples (or PNG-predicted zlib stream):
//   0-1 width, 2-3 height (big-endian); 4 bits per component (its low 3 bits pick 1, 2, 4, 8,
//   16 or a wrong 0, 3, 32); 5 space (bits 0-1), base (2-3), image mask (4), predicted (5);
//   6 highest index; 7 lookup table length; 8 decode values (0-8), one byte each after the
//   header: a signed hundredth, 7F infinite, 80 not a number.
// Each PNG given must measure whole as a PNG, of the image's size, and a second call gives the
// same bytes.
//
// Built as a libFuzzer target (KARTOLOV_FUZZ) and, with replay_main.cpp, as a test that runs the
// committed corpus and regression inputs in every build.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "deep/containers/pdf/pdf_image.h"
#include "deep/kinds/png.h"

namespace {

using kartolov::ByteView;
using kartolov::deep::PdfImage;

constexpr std::size_t kHeader = 9;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "deep_containers_fuzz_pdf_image: %s\n", what);
  std::abort();
}

double DecodeValue(std::uint8_t byte) {
  if (byte == 0x7F) return std::numeric_limits<double>::infinity();
  if (byte == 0x80) return std::nan("");
  return static_cast<std::int8_t>(byte) / 100.0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const ByteView data(bytes, size);
  if (data.size() < kHeader) return 0;
  static constexpr unsigned kBits[] = {1, 2, 4, 8, 16, 0, 3, 32};
  PdfImage image;
  image.width = static_cast<std::uint32_t>(data[0] << 8 | data[1]);
  image.height = static_cast<std::uint32_t>(data[2] << 8 | data[3]);
  image.bitsPerComponent = kBits[data[4] & 7];
  image.space = static_cast<PdfImage::Space>(data[5] & 3);
  image.base = static_cast<PdfImage::Space>(data[5] >> 2 & 3);
  image.imageMask = (data[5] >> 4 & 1) != 0;
  const bool predicted = (data[5] >> 5 & 1) != 0;
  image.highestIndex = data[6];
  ByteView rest = data.subspan(kHeader);
  const std::size_t decodeValues = std::min<std::size_t>(data[8] % 9, rest.size());
  for (std::size_t i = 0; i < decodeValues; ++i) image.decode.push_back(DecodeValue(rest[i]));
  rest = rest.subspan(decodeValues);
  image.lookup = rest.first(std::min<std::size_t>(data[7], rest.size()));
  rest = rest.subspan(image.lookup.size());
  (predicted ? image.pngPredicted : image.samples) = rest;

  const auto png = kartolov::deep::PngFromPdfImage(image);
  if (!png) return 0;
  const auto span = kartolov::deep::MeasurePng(png->bytes, 0);
  if (!span || span->length != png->bytes.size()) Fail("the PNG does not measure whole");
  if (span->width != image.width || span->height != image.height || png->width != image.width ||
      png->height != image.height)
    Fail("the PNG is not of the image's size");
  const auto again = kartolov::deep::PngFromPdfImage(image);
  if (!again || again->bytes != png->bytes) Fail("a second call differs");
  return 0;
}
