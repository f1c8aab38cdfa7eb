#pragma once
// Whole pictures for the command line's deep mode, which measures each by its structure: the
// bench's pictures (a fixed seed for each size) and small files laid out here field by field,
// so that every machine gets the same bytes, whatever tools it has.

#include <cstdint>

#include "pictures.h"
#include "test_support.h"

namespace kartolov::test {

// The bench's picture that `make` builds at that size, always from the same seed.
inline Bytes BenchPicture(bench::Bytes (*make)(bench::Random&, int, int), int width, int height) {
  bench::Random random(static_cast<std::uint64_t>(width) << 16 |
                       static_cast<std::uint64_t>(height));
  const bench::Bytes bytes = make(random, width, height);
  return Bytes(bytes.begin(), bytes.end());
}

inline Bytes Png(int width, int height) { return BenchPicture(bench::MakePng, width, height); }
inline Bytes Gif(int width, int height) { return BenchPicture(bench::MakeGif, width, height); }

// An icon whose one image, of size x size pixels, is a 32-bit DIB with its mask.
inline Bytes IconOfADib(int size) {
  bench::Random random(static_cast<std::uint64_t>(size));
  const bench::Bytes bytes = bench::MakeIconFile(random, size, false);
  return Bytes(bytes.begin(), bytes.end());
}

// An icon whose one image, of size x size pixels, is a PNG, as icons of 256 pixels keep theirs.
inline Bytes IconOfAPng(int size) {
  const Bytes png = Png(size, size);
  const Bytes side(1, static_cast<char>(size % 256));
  return Le16(0) + Le16(1) + Le16(1) + side + side + Bytes(2, '\0') + Le16(1) + Le16(32) +
         Le32(static_cast<std::uint32_t>(png.size())) + Le32(22) + png;
}

// A little-endian TIFF of one strip of 8-bit grey pixels, the strip before the directory.
inline Bytes GreyTiff(std::uint16_t width, std::uint16_t height) {
  const auto entry = [](std::uint16_t tag, std::uint16_t type, std::uint32_t value) {
    return Le16(tag) + Le16(type) + Le32(1) + (type == 3 ? Le16(value) + Le16(0) : Le32(value));
  };
  constexpr std::uint16_t kShort = 3, kLong = 4;
  const std::uint32_t stripSize = std::uint32_t{width} * height;
  return Bytes("II*\0", 4) + Le32(8 + stripSize) + Bytes(stripSize, 'g') + Le16(9) +
         entry(256, kShort, width) + entry(257, kShort, height) + entry(258, kShort, 8) +
         entry(259, kShort, 1) + entry(262, kShort, 1) + entry(273, kLong, 8) +
         entry(277, kShort, 1) + entry(278, kShort, height) + entry(279, kLong, stripSize) +
         Le32(0);
}

// A lossless WebP of that size: its VP8L header and, standing in for the coded image, three
// bytes that no reader of the container looks into.
inline Bytes LosslessWebp(std::uint32_t width, std::uint32_t height) {
  const Bytes image = Bytes(1, '\x2F') + Le32((width - 1) | (height - 1) << 14) + "img";
  const Bytes chunk = Bytes("VP8L") + Le32(static_cast<std::uint32_t>(image.size())) + image;
  return Bytes("RIFF") + Le32(static_cast<std::uint32_t>(4 + chunk.size())) + "WEBP" + chunk;
}

}  // namespace kartolov::test
