#include "pictures.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "byte_writer.h"

namespace kartolov::bench {
namespace {

// A byte that is neither 00 nor the first byte of a signature (42, 47, 89, D7, FF).
std::uint8_t PixelByte(Random& random) {
  static constexpr std::array<std::uint8_t, 5> kAvoided{0x42, 0x47, 0x89, 0xD7, 0xFF};
  for (;;) {
    const auto b = static_cast<std::uint8_t>(random() % 0xFE + 1);
    bool avoided = false;
    for (const std::uint8_t a : kAvoided) avoided = avoided || a == b;
    if (!avoided) return b;
  }
}

void PutPixels(Bytes& out, Random& random, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) out.push_back(PixelByte(random));
}

// BITMAPINFOHEADER for a bottom-up uncompressed image.
void PutInfoHeader(Bytes& out, int width, int height, int bitsPerPixel, std::uint32_t imageSize) {
  Put32(out, 40);
  Put32(out, static_cast<std::uint32_t>(width));
  Put32(out, static_cast<std::uint32_t>(height));
  Put16(out, 1);
  Put16(out, static_cast<unsigned>(bitsPerPixel));
  Put32(out, 0);  // BI_RGB
  Put32(out, imageSize);
  Put32(out, 2835);  // 72 dots per inch, in dots per metre
  Put32(out, 2835);
  Put32(out, 0);
  Put32(out, 0);
}

// Bits packed least significant first, as GIF wants them.
class LsbBitWriter {
 public:
  void Put(unsigned code, int width) {
    for (int i = 0; i < width; ++i) {
      if (used_ == 0) bytes_.push_back(0);
      if ((code >> i) & 1u) bytes_.back() |= static_cast<std::uint8_t>(1u << used_);
      used_ = (used_ + 1) % 8;
    }
  }
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
  int used_ = 0;
};

std::uint32_t Crc32(const std::uint8_t* data, std::size_t size) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

std::uint32_t Adler32(const Bytes& data) {
  std::uint32_t a = 1, b = 0;
  for (const std::uint8_t byte : data) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  return b << 16 | a;
}

void PutPngChunk(Bytes& out, std::string_view type, const Bytes& body) {
  Put32BigEndian(out, static_cast<std::uint32_t>(body.size()));
  const std::size_t start = out.size();
  PutText(out, type);
  PutRange(out, body.data(), body.size());
  Put32BigEndian(out, Crc32(out.data() + start, out.size() - start));
}

}  // namespace

Bytes MakeBmp(Random& random, int width, int height) {
  const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) / 4 * 4;
  const auto imageSize = static_cast<std::uint32_t>(stride * static_cast<std::size_t>(height));
  Bytes out;
  PutText(out, "BM");
  Put32(out, 54 + imageSize);
  Put32(out, 0);   // reserved
  Put32(out, 54);  // pixels follow both headers
  PutInfoHeader(out, width, height, 24, imageSize);
  for (int y = 0; y < height; ++y) {
    PutPixels(out, random, static_cast<std::size_t>(width) * 3);
    out.resize(out.size() + stride - static_cast<std::size_t>(width) * 3, 0);
  }
  return out;
}

Bytes MakeIconFile(Random& random, int size, bool cursor) {
  const std::size_t maskStride = (static_cast<std::size_t>(size) + 31) / 32 * 4;
  const std::size_t pixels = static_cast<std::size_t>(size) * static_cast<std::size_t>(size) * 4;
  const std::size_t maskSize = maskStride * static_cast<std::size_t>(size);
  const auto imageBytes = static_cast<std::uint32_t>(40 + pixels + maskSize);
  Bytes out;
  Put16(out, 0);
  Put16(out, cursor ? 2 : 1);
  Put16(out, 1);  // one image
  out.push_back(static_cast<std::uint8_t>(size));
  out.push_back(static_cast<std::uint8_t>(size));
  out.push_back(0);  // no palette
  out.push_back(0);
  Put16(out, cursor ? static_cast<unsigned>(size / 2) : 0);  // hotspot X, or planes
  Put16(out, cursor ? static_cast<unsigned>(size / 3) : 0);  // hotspot Y, or bits per pixel
  Put32(out, imageBytes);
  Put32(out, 22);  // the image follows the directory
  PutInfoHeader(out, size, 2 * size, 32, static_cast<std::uint32_t>(pixels + maskSize));
  PutPixels(out, random, pixels);
  out.resize(out.size() + maskSize, 0);  // AND mask: every pixel drawn
  return out;
}

Bytes MakeGif(Random& random, int width, int height) {
  constexpr int kMinCodeSize = 4;
  constexpr unsigned kClear = 1u << kMinCodeSize;
  constexpr unsigned kEnd = kClear + 1;
  constexpr int kCodeWidth = kMinCodeSize + 1;
  constexpr int kLiteralsPerClear = (1 << kMinCodeSize) - 2;  // before the code width grows
  Bytes out;
  PutText(out, "GIF89a");
  Put16(out, static_cast<unsigned>(width));
  Put16(out, static_cast<unsigned>(height));
  out.push_back(0xF3);  // global table of 16 colours
  out.push_back(0);
  out.push_back(0);
  PutPixels(out, random, 16 * 3);
  out.push_back(0x2C);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, static_cast<unsigned>(width));
  Put16(out, static_cast<unsigned>(height));
  out.push_back(0);
  out.push_back(kMinCodeSize);
  LsbBitWriter codes;
  // Colour 0 is never used: with codes of at least 1 no four zero bytes can ever follow.
  const int count = width * height;
  for (int i = 0; i < count; ++i) {
    if (i % kLiteralsPerClear == 0) codes.Put(kClear, kCodeWidth);
    codes.Put(static_cast<unsigned>(1 + (i / width + i % width + random() % 3) % 15), kCodeWidth);
  }
  codes.Put(kEnd, kCodeWidth);
  for (std::size_t at = 0; at < codes.bytes().size(); at += 255) {
    const std::size_t n = std::min<std::size_t>(255, codes.bytes().size() - at);
    out.push_back(static_cast<std::uint8_t>(n));
    PutRange(out, codes.bytes().data() + at, n);
  }
  out.push_back(0x00);  // block terminator
  out.push_back(0x3B);  // trailer
  return out;
}

Bytes MakeJpeg(Random& random, int width, int height) {
  return MakeJpegWithRestarts(random, width, height, 0);
}

Bytes MakeJpegWithRestarts(Random& random, int width, int height, int restartInterval) {
  Bytes out{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10};
  PutText(out, std::string_view("JFIF\0", 5));
  PutBytes(out, {0x01, 0x01, 0x01, 0x00, 0x48, 0x00, 0x48, 0x00, 0x00});  // 72 dpi
  PutBytes(out, {0xFF, 0xDB, 0x00, 0x43, 0x00});
  out.resize(out.size() + 64, 16);  // one quantiser for every coefficient
  PutBytes(out, {0xFF, 0xC0, 0x00, 0x0B, 0x08});
  Put32BigEndian(out, static_cast<std::uint32_t>(height) << 16 | static_cast<std::uint32_t>(width));
  PutBytes(out, {0x01, 0x01, 0x11, 0x00});
  // DC table: the twelve difference categories, each a 4-bit code equal to its number.
  PutBytes(out, {0xFF, 0xC4, 0x00, 0x1F, 0x00, 0, 0, 0, 12});
  out.resize(out.size() + 12, 0);
  for (std::uint8_t category = 0; category < 12; ++category) out.push_back(category);
  // AC table: end of block alone, code 0.
  PutBytes(out, {0xFF, 0xC4, 0x00, 0x14, 0x10, 1});
  out.resize(out.size() + 15, 0);
  out.push_back(0x00);
  if (restartInterval > 0)
    PutBytes(out, {0xFF, 0xDD, 0x00, 0x04, static_cast<std::uint8_t>(restartInterval >> 8),
                   static_cast<std::uint8_t>(restartInterval)});
  PutBytes(out, {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00});
  JpegBitWriter bits(out);
  const int blocks = ((width + 7) / 8) * ((height + 7) / 8);
  int dc = 0;
  for (int b = 0; b < blocks; ++b) {
    if (restartInterval > 0 && b > 0 && b % restartInterval == 0) {
      bits.Finish();
      PutBytes(out, {0xFF, static_cast<std::uint8_t>(0xD0 + (b / restartInterval - 1) % 8)});
      dc = 0;  // the prediction begins again after each marker
    }
    // Every difference is non-zero, which keeps runs of zero bits short.
    int next = dc;
    while (next == dc) next = static_cast<int>(random() % 121) - 60;
    const int diff = next - dc;
    dc = next;
    const unsigned magnitude = static_cast<unsigned>(diff < 0 ? -diff : diff);
    int category = 0;
    while ((magnitude >> category) != 0) ++category;
    bits.Put(static_cast<unsigned>(category), 4);
    bits.Put(static_cast<unsigned>(diff < 0 ? diff + (1 << category) - 1 : diff), category);
    bits.Put(0, 1);  // end of block
  }
  bits.Finish();
  PutBytes(out, {0xFF, 0xD9});
  return out;
}

Bytes MakePng(Random& random, int width, int height) {
  Bytes out{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  Bytes header;
  Put32BigEndian(header, static_cast<std::uint32_t>(width));
  Put32BigEndian(header, static_cast<std::uint32_t>(height));
  PutBytes(header, {8, 2, 0, 0, 0});  // 8-bit RGB, no interlace
  PutPngChunk(out, "IHDR", header);
  Bytes raw;
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);  // filter: none
    PutPixels(raw, random, static_cast<std::size_t>(width) * 3);
  }
  Bytes zlib{0x78, 0x01};
  for (std::size_t at = 0; at < raw.size(); at += 65535) {
    const std::size_t n = std::min<std::size_t>(65535, raw.size() - at);
    zlib.push_back(at + n == raw.size() ? 1 : 0);  // stored block, the last one final
    Put16(zlib, static_cast<unsigned>(n));
    Put16(zlib, static_cast<unsigned>(~n & 0xFFFF));
    PutRange(zlib, raw.data() + at, n);
  }
  Put32BigEndian(zlib, Adler32(raw));
  PutPngChunk(out, "IDAT", zlib);
  PutPngChunk(out, "IEND", {});
  return out;
}

Bytes MakeWmf(Random& random, int shapes) {
  const int width = 200 + static_cast<int>(random() % 1800);
  const int height = 200 + static_cast<int>(random() % 1800);
  Bytes records;
  const auto record = [&records](unsigned function, std::initializer_list<unsigned> params) {
    Put32(records, static_cast<std::uint32_t>(3 + params.size()));
    Put16(records, function);
    for (const unsigned p : params) Put16(records, p);
  };
  const auto coordinate = [&random](int limit) {
    return static_cast<unsigned>(16 + random() % static_cast<unsigned>(limit - 16));
  };
  record(0x020B, {0, 0});                                                         // SetWindowOrg
  record(0x020C, {static_cast<unsigned>(height), static_cast<unsigned>(width)});  // SetWindowExt
  for (int i = 0; i < shapes; ++i) {
    const unsigned rg = PixelByte(random) | static_cast<unsigned>(PixelByte(random)) << 8;
    record(0x02FC, {0, rg, PixelByte(random), 0});  // CreateBrushIndirect: solid, colour
    record(0x012D, {0});                            // SelectObject
    const unsigned left = coordinate(width / 2), top = coordinate(height / 2);
    const unsigned right = left + coordinate(width / 2), bottom = top + coordinate(height / 2);
    record(i % 2 == 0 ? 0x041B : 0x0418, {bottom, right, top, left});  // Rectangle / Ellipse
    record(0x01F0, {0});                                               // DeleteObject
  }
  record(0x0000, {});  // end of the metafile

  Bytes out{0xD7, 0xCD, 0xC6, 0x9A};
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, static_cast<unsigned>(width));
  Put16(out, static_cast<unsigned>(height));
  Put16(out, 1440);  // units per inch
  Put32(out, 0);
  unsigned checksum = 0;
  for (std::size_t i = 0; i < out.size(); i += 2) checksum ^= out[i] | out[i + 1] << 8;
  Put16(out, checksum);
  const std::size_t words = (18 + records.size()) / 2;
  Put16(out, 1);  // in memory
  Put16(out, 9);  // header words
  Put16(out, 0x0300);
  Put32(out, static_cast<std::uint32_t>(words));
  Put16(out, 1);  // one object at a time
  Put32(out, 7);  // the longest record, in words
  Put16(out, 0);
  PutRange(out, records.data(), records.size());
  return out;
}

}  // namespace kartolov::bench
