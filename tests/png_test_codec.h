#pragma once
// A small PNG decoder and PNG's row filters, for the tests of the pictures deep mode builds:
// what a test wrote is read back here, apart from the code that wrote it.

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "test_support.h"

namespace kartolov::test {

struct DecodedPng {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  unsigned depth = 0;
  unsigned colourType = 0;
  std::vector<std::array<std::uint8_t, 3>> palette;
  Bytes imageData;                     // the IDAT chunks' data, joined
  std::vector<std::uint16_t> samples;  // each channel of each pixel, rows top down
  unsigned channels() const { return colourType == 2 ? 3 : 1; }
};

inline std::uint32_t ReadBe32(ByteView bytes, std::size_t at) {
  return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 |
         std::uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
}

inline int PaethPredictor(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// What filter type `type` predicts for byte i of a row, from the unfiltered row and the one
// above it (empty for the first row).
inline int Predicted(unsigned type, const Bytes& row, const Bytes& above, std::size_t i,
                     std::size_t bpp) {
  const int a = i >= bpp ? static_cast<std::uint8_t>(row[i - bpp]) : 0;
  const int b = above.empty() ? 0 : static_cast<std::uint8_t>(above[i]);
  const int c = i >= bpp && !above.empty() ? static_cast<std::uint8_t>(above[i - bpp]) : 0;
  switch (type) {
    case 1:
      return a;
    case 2:
      return b;
    case 3:
      return (a + b) / 2;
    case 4:
      return PaethPredictor(a, b, c);
    default:
      return 0;
  }
}

// The rows (of rowBytes each) each after its filter type, the one typeOf(row) gives.
template <typename TypeOf>
Bytes Filtered(const Bytes& rows, std::size_t rowBytes, std::size_t bpp, TypeOf typeOf) {
  Bytes out, above;
  for (std::size_t y = 0; y * rowBytes < rows.size(); ++y) {
    const Bytes row = rows.substr(y * rowBytes, rowBytes);
    const unsigned type = typeOf(y);
    out += static_cast<char>(type);
    for (std::size_t i = 0; i < rowBytes; ++i)
      out += static_cast<char>(row[i] - Predicted(type, row, above, i, bpp));
    above = row;
  }
  return out;
}

// The samples of a non-interlaced PNG (grey, true colour or indexed), or nothing where it does
// not decode to exactly its rows.
inline std::optional<DecodedPng> DecodePng(ByteView png) {
  static constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (png.size() < 8 || std::memcmp(png.data(), kSignature, 8) != 0) return std::nullopt;
  DecodedPng out;
  bool ended = false;
  for (std::size_t at = 8; !ended;) {
    if (png.size() - at < 12) return std::nullopt;
    const std::uint32_t length = ReadBe32(png, at);
    if (png.size() - at - 12 < length) return std::nullopt;
    const std::string type(reinterpret_cast<const char*>(png.data() + at + 4), 4);
    const ByteView data = png.subspan(at + 8, length);
    if (type == "IHDR") {
      out.width = ReadBe32(data, 0);
      out.height = ReadBe32(data, 4);
      out.depth = data[8];
      out.colourType = data[9];
      if (data[12] != 0) return std::nullopt;  // interlaced: not written here
    } else if (type == "PLTE") {
      for (std::size_t i = 0; i + 2 < data.size(); i += 3)
        out.palette.push_back({data[i], data[i + 1], data[i + 2]});
    } else if (type == "IDAT") {
      out.imageData.append(reinterpret_cast<const char*>(data.data()), data.size());
    }
    ended = type == "IEND";
    at += 12 + length;
  }
  const std::size_t rowBytes = (std::size_t{out.width} * out.channels() * out.depth + 7) / 8;
  const std::size_t bpp = std::max<std::size_t>(1, out.channels() * out.depth / 8);
  const std::size_t expected = out.height * (rowBytes + 1);
  Bytes raw(expected + 1, '\0');  // one byte more tells a stream that is too long
  uLongf rawLength = raw.size();
  const int code =
      uncompress(reinterpret_cast<Bytef*>(raw.data()), &rawLength,
                 reinterpret_cast<const Bytef*>(out.imageData.data()), out.imageData.size());
  if (code != Z_OK || rawLength != expected) return std::nullopt;
  Bytes above;
  for (std::size_t y = 0; y < out.height; ++y) {
    const unsigned type = static_cast<std::uint8_t>(raw[y * (rowBytes + 1)]);
    if (type > 4) return std::nullopt;
    Bytes row = raw.substr(y * (rowBytes + 1) + 1, rowBytes);
    for (std::size_t i = 0; i < rowBytes; ++i)
      row[i] = static_cast<char>(row[i] + Predicted(type, row, above, i, bpp));
    for (std::size_t s = 0; s < std::size_t{out.width} * out.channels(); ++s) {
      const auto byte = [&](std::size_t i) { return unsigned{static_cast<std::uint8_t>(row[i])}; };
      if (out.depth == 16) {
        out.samples.push_back(static_cast<std::uint16_t>(byte(2 * s) << 8 | byte(2 * s + 1)));
      } else {
        const std::size_t bit = s * out.depth;
        const unsigned shift = 8 - out.depth - bit % 8;
        out.samples.push_back(
            static_cast<std::uint16_t>(byte(bit / 8) >> shift & ((1u << out.depth) - 1)));
      }
    }
    above = row;
  }
  return out;
}

}  // namespace kartolov::test
