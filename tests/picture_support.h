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

// A lossless WebP of that size in one colour, coded as libwebp reads it: no transforms, no colour
// cache, and each of its five prefix codes a simple code of one symbol, so that every pixel takes
// no bits at all.
inline Bytes LosslessWebp(std::uint32_t width, std::uint32_t height) {
  Bytes image;
  std::uint32_t held = 0;
  const auto put = [&](std::uint32_t value, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i, ++held) {
      if (held % 8 == 0) image += '\0';
      image.back() = static_cast<char>(image.back() | ((value >> i & 1) << (held % 8)));
    }
  };
  put(0x2F, 8);  // the signature
  put(width - 1, 14);
  put(height - 1, 14);
  put(0, 1);  // no alpha
  put(0, 3);  // version 0
  put(0, 3);  // no transform, no colour cache, no meta prefix codes
  for (const std::uint32_t symbol : {0x40u, 0x80u, 0xC0u, 0xFFu}) {  // green, red, blue, alpha
    put(1, 1);                                                       // a simple code
    put(0, 1);                                                       // of one symbol
    put(1, 1);                                                       // of eight bits
    put(symbol, 8);
  }
  put(0b0001, 4);  // the distance code: simple, one symbol, of one bit, 0
  image += Bytes(image.size() % 2, '\0');
  const Bytes chunk = Bytes("VP8L") + Le32(static_cast<std::uint32_t>(image.size())) + image;
  return Bytes("RIFF") + Le32(static_cast<std::uint32_t>(4 + chunk.size())) + "WEBP" + chunk;
}

}  // namespace kartolov::test
