// The deep-mode walkers of JPEG, PNG, GIF and BMP: pictures built here, one table of cases per
// format, each whole picture also cut at every length, followed by junk and embedded at an
// offset; and look-alikes in random data. Files that the formats' own tools write are measured in
// bench/real-corpus.

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "deep/kinds/bmp.h"
#include "deep/kinds/gif.h"
#include "deep/kinds/jpeg.h"
#include "deep/kinds/png.h"
#include "deep_test_support.h"

namespace kartolov::deep {
namespace {

using test::Le16;
using test::Le32;
using test::View;
using namespace std::string_literals;

std::string Measured(const DeepKind& kind, const Bytes& data, std::size_t at = 0) {
  return Describe(MeasureChecked(kind, View(data), at));
}

// Junk that extends no picture: bytes that begin no segment, chunk or block of any of them.
const Bytes kJunk = "\xFF\xD8\x00 junk \xFF\xFF\x3B\x21"s;

// What every whole picture must give: itself, measured from its start alone, followed by junk
// and inside junk; and nothing when cut short at any length.
void ExpectWholePicture(const DeepKind& kind, const Bytes& picture, std::uint32_t width,
                        std::uint32_t height, const std::string& name) {
  ASSERT_NE(SignatureLengthAt(kind, View(picture), 0), 0u) << name;
  const auto whole = [&](std::size_t start) {
    return Describe(Span{start, picture.size(), width, height});
  };
  EXPECT_EQ(Measured(kind, picture), whole(0)) << name;
  EXPECT_EQ(Measured(kind, picture + kJunk), whole(0)) << name << " followed by junk";
  EXPECT_EQ(Measured(kind, kJunk + picture + kJunk, kJunk.size()), whole(kJunk.size()))
      << name << " inside junk";
  for (std::size_t length = 0; length < picture.size(); ++length) {
    ASSERT_EQ(Describe(MeasureChecked(kind, View(picture).first(length), 0)), "nothing")
        << name << " cut to " << length << " of " << picture.size() << " bytes";
  }
}

// One case of a walker's table: a picture of the given size, or (0 x 0) not a picture.
struct Case {
  const char* name;
  Bytes bytes;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

void ExpectCases(const DeepKind& kind, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    if (c.width == 0) {
      EXPECT_EQ(Measured(kind, c.bytes), "nothing") << c.name;
    } else {
      ExpectWholePicture(kind, c.bytes, c.width, c.height, c.name);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// JPEG

Bytes Segment(unsigned marker, const Bytes& body) {
  Bytes segment = "\xFF";
  segment += Byte(marker) + Be16(static_cast<std::uint16_t>(body.size() + 2)) + body;
  return segment;
}
const Bytes kSoi = "\xFF\xD8";
const Bytes kEoi = "\xFF\xD9";

// One quantisation table of 8-bit (pq 0) or 16-bit (pq 1) entries.
Bytes Dqt(unsigned pqTq = 0x00) {
  return Segment(0xDB, Byte(pqTq) + Bytes(64 * ((pqTq >> 4) + 1), '\x01'));
}
// One Huffman table with a single code of one bit.
Bytes Dht(unsigned tcTh = 0x00) {
  return Segment(0xC4, Byte(tcTh) + Byte(1) + Bytes(15, '\0') + Byte(0));
}
// A component: id, sampling factors, quantisation table.
Bytes Component(unsigned id, unsigned factors = 0x11, unsigned table = 0) {
  return Byte(id) + Byte(factors) + Byte(table);
}
Bytes Sof(unsigned marker, std::uint16_t width, std::uint16_t height,
          const std::vector<Bytes>& components = {Component(1)}, unsigned precision = 8) {
  Bytes body = Byte(precision) + Be16(height) + Be16(width) + Byte(components.size());
  for (const Bytes& c : components) body += c;
  return Segment(marker, body);
}
// A scan of the components with these ids, with these tables (DC << 4 | AC), of coefficients
// first to last.
Bytes Sos(const std::vector<unsigned>& ids = {1}, unsigned tables = 0x00, unsigned first = 0,
          unsigned last = 63) {
  Bytes body = Byte(ids.size());
  for (unsigned id : ids) body += Byte(id) + Byte(tables);
  return Segment(0xDA, body + Byte(first) + Byte(last) + Byte(0));
}
// Entropy-coded data with a stuffed FF, restart markers, and fill bytes before one of them.
const Bytes kEntropy = "\x12\xFF\x00\x34\xFF\xD0\x56\xFF\xFF\xD7\x78\x9A"s;

Bytes Jpeg(std::uint16_t width, std::uint16_t height) {
  return kSoi + Dqt() + Sof(0xC0, width, height) + Dht() + Sos() + kEntropy + kEoi;
}

// An Exif APP1 segment whose only image file directory after the first holds a thumbnail.
Bytes ExifWithThumbnail(const Bytes& thumbnail) {
  const auto entry = [](std::uint16_t tag, std::uint16_t type, std::uint32_t value) {
    return Le16(tag) + Le16(type) + Le32(1) + Le32(value);
  };
  const std::uint32_t first = 8, second = first + 18, thumbnailAt = second + 30;
  return "Exif\0\0II*\0"s + Le32(first) + Le16(1) + entry(0x0112, 3, 1) + Le32(second) + Le16(2) +
         entry(0x0201, 4, thumbnailAt) + entry(0x0202, 4, thumbnail.size()) + Le32(0) + thumbnail;
}

TEST(DeepJpeg, MeasuresWholeFilesAndRejectsBrokenOnes) {
  const Bytes sof = Sof(0xC0, 7, 5);
  const Bytes tail = Dht() + Sos() + kEntropy + kEoi;
  ExpectCases(
      kDeepJpeg,
      {
          {"baseline", Jpeg(7, 5), 7, 5},
          {"Huffman tables left to the decoder", kSoi + Dqt() + sof + Sos() + kEntropy + kEoi, 7,
           5},
          {"fill bytes before markers",
           kSoi + "\xFF"s + Dqt() + sof + tail.substr(0, tail.size() - 2) + "\xFF\xFF\xFF\xD9"s, 7,
           5},
          {"EOI inside a comment", kSoi + Segment(0xFE, "a\xFF\xD9z") + Dqt() + sof + tail, 7, 5},
          {"Exif thumbnail",
           kSoi + Segment(0xE1, ExifWithThumbnail(Jpeg(2, 2))) + Dqt() + sof + tail, 7, 5},
          {"restart interval", kSoi + Dqt() + Segment(0xDD, Be16(4)) + sof + tail, 7, 5},
          {"progressive: tables between scans",
           kSoi + Dqt() + Sof(0xC2, 9, 4, {Component(1, 0x22), Component(2), Component(3)}) +
               // DC of the six blocks of the one MCU, one bit each; then one band of each of
               // the others, which ends at once (a run of one block), by a table of their own.
               Dht() + Sos({1, 2, 3}, 0x00, 0, 0) + "\x03"s + Dht(0x11) + Sos({2}, 0x01, 1, 63) +
               "\x7F"s + Dqt(0x01) + Sos({3}, 0x01, 1, 63) + "\x7F"s + kEoi,
           9, 4},
          {"12-bit samples", kSoi + Dqt(0x10) + Sof(0xC1, 3, 3, {Component(1)}, 12) + tail, 3, 3},
          {"lossless, 16 bits", kSoi + Sof(0xC3, 3, 3, {Component(1)}, 16) + tail, 3, 3},
          {"height from DNL",
           kSoi + Dqt() + Sof(0xC0, 7, 0) + Dht() + Sos() + kEntropy + Segment(0xDC, Be16(6)) +
               kEoi,
           7, 6},
          {"no frame header", kSoi + Dqt() + tail},
          {"no scan", kSoi + Dqt() + sof + Dht() + kEoi},
          {"scan before the frame", kSoi + Dqt() + Dht() + Sos() + kEntropy + sof + tail},
          {"second frame", kSoi + Dqt() + sof + sof + tail},
          {"frame after a scan", kSoi + Dqt() + sof + Dht() + Sos() + kEntropy + sof + tail},
          {"SOI inside", kSoi + kSoi + Dqt() + sof + tail},
          {"restart marker in the header", kSoi + "\xFF\xD0"s + Dqt() + sof + tail},
          {"TEM in the header", kSoi + "\xFF\x01"s + Dqt() + sof + tail},
          {"JPG0 segment", kSoi + Segment(0xF0, "ab") + Dqt() + sof + tail},
          {"hierarchical DHP", kSoi + Segment(0xDE, sof.substr(4)) + Dqt() + sof + tail},
          {"stuffed zero for a marker", kSoi + "\xFF\x00"s + Dqt() + sof + tail},
          {"segment length 1", kSoi + "\xFF\xFE\x00\x01"s + Dqt() + sof + tail},
          {"baseline of 12 bits", kSoi + Dqt() + Sof(0xC0, 7, 5, {Component(1)}, 12) + tail},
          {"precision 9", kSoi + Dqt() + Sof(0xC1, 7, 5, {Component(1)}, 9) + tail},
          {"width 0", kSoi + Dqt() + Sof(0xC0, 0, 5) + tail},
          {"no components", kSoi + Dqt() + Sof(0xC0, 7, 5, {}) + tail},
          {"component twice", kSoi + Dqt() + Sof(0xC0, 7, 5, {Component(1), Component(1)}) + tail},
          {"sampling factor 5", kSoi + Dqt() + Sof(0xC0, 7, 5, {Component(1, 0x51)}) + tail},
          {"sampling factor 0", kSoi + Dqt() + Sof(0xC0, 7, 5, {Component(1, 0x10)}) + tail},
          {"quantisation table 4", kSoi + Dqt() + Sof(0xC0, 7, 5, {Component(1, 0x11, 4)}) + tail},
          {"frame longer than its components",
           kSoi + Dqt() + Segment(0xC0, sof.substr(4) + "x") + tail},
          {"progressive with 5 components",
           kSoi + Dqt() +
               Sof(0xC2, 7, 5,
                   {Component(1), Component(2), Component(3), Component(4), Component(5)}) +
               tail},
          {"scan of a component not in the frame",
           kSoi + Dqt() + sof + Dht() + Sos({2}) + kEntropy + kEoi},
          {"scan of 5 components",
           kSoi + Dqt() + sof + Dht() + Sos({1, 1, 1, 1, 1}) + kEntropy + kEoi},
          {"scan table 4",
           kSoi + Dqt() + sof + Dht() + Patched(Sos(), 6, "\x40") + kEntropy + kEoi},
          {"Huffman table class 2", kSoi + Dqt() + sof + Dht(0x20) + Sos() + kEntropy + kEoi},
          {"Huffman table id 4", kSoi + Dqt() + sof + Dht(0x04) + Sos() + kEntropy + kEoi},
          {"Huffman table of 257 codes",
           kSoi + Dqt() + sof +
               Segment(0xC4, "\x00\x02"s + Bytes(14, '\0') + Byte(255) + Bytes(257, '\x01')) +
               Sos() + kEntropy + kEoi},
          {"Huffman table cut short",
           kSoi + Dqt() + sof + Segment(0xC4, Dht().substr(4, 17)) + Sos() + kEntropy + kEoi},
          {"quantisation precision 2", kSoi + Dqt(0x20) + sof + tail},
          {"quantisation table cut short", kSoi + Segment(0xDB, Dqt().substr(4, 40)) + sof + tail},
          {"restart interval of 3 bytes",
           kSoi + Dqt() + Segment(0xDD, "\x00\x04\x00"s) + sof + tail},
          {"height 0 and no DNL", kSoi + Dqt() + Sof(0xC0, 7, 0) + tail},
          {"DNL for a frame with a height",
           kSoi + Dqt() + sof + Dht() + Sos() + kEntropy + Segment(0xDC, Be16(6)) + kEoi},
          {"DNL of 0 lines", kSoi + Dqt() + Sof(0xC0, 7, 0) + Dht() + Sos() + kEntropy +
                                 Segment(0xDC, Be16(0)) + kEoi},
          {"two DNLs", kSoi + Dqt() + Sof(0xC0, 7, 0) + Dht() + Sos() + kEntropy +
                           Segment(0xDC, Be16(6)) + Segment(0xDC, Be16(6)) + kEoi},
          {"two DNLs for a frame with a height", kSoi + Dqt() + sof + Dht() + Sos() + kEntropy +
                                                     Segment(0xDC, Be16(6)) +
                                                     Segment(0xDC, Be16(6)) + kEoi},
          {"DNL before the scan", kSoi + Dqt() + Sof(0xC0, 7, 0) + Dht() + Segment(0xDC, Be16(6)) +
                                      Sos() + kEntropy + kEoi},
      });
}

// ---------------------------------------------------------------------------------------------
// PNG

// CRC-32 of the PNG chunks (polynomial 0xEDB88320), bit by bit: a reference apart from zlib's.
std::uint32_t Crc32(const Bytes& bytes) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (char c : bytes) {
    crc ^= static_cast<std::uint8_t>(c);
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
  }
  return ~crc;
}

Bytes Chunk(const Bytes& type, const Bytes& data) {
  return Be32(data.size()) + type + data + Be32(Crc32(type + data));
}
Bytes Ihdr(std::uint32_t width, std::uint32_t height, unsigned depth = 8, unsigned colourType = 0,
           unsigned interlace = 0, unsigned compression = 0, unsigned filter = 0) {
  return Chunk("IHDR", Be32(width) + Be32(height) + Byte(depth) + Byte(colourType) +
                           Byte(compression) + Byte(filter) + Byte(interlace));
}
const Bytes kPngSig(reinterpret_cast<const char*>(kPngSignature), sizeof kPngSignature);
// Image data of `size` bytes: black rows, each after filter type 0.
Bytes Idat(std::size_t size) { return Chunk("IDAT", StoredZlib(Bytes(size, '\0'))); }
const Bytes kIdat = Idat(5 * (1 + 7));  // 7 x 5, 8-bit grey
const Bytes kIend = Chunk("IEND", "");
const Bytes kPlte = Chunk("PLTE", "\xFF\x00\x00\x00\x00\xFF"s);

// The chunk with its CRC's last byte changed.
Bytes BadCrc(Bytes chunk) {
  chunk.back() = static_cast<char>(chunk.back() ^ 0x01);
  return chunk;
}

TEST(DeepPng, MeasuresWholeFilesAndRejectsBrokenOnes) {
  const Bytes grey = kPngSig + Ihdr(7, 5);
  // 4 x 4 of 2-bit indices (a byte a row), its stream in two IDAT chunks; 4 x 4 RGB.
  const Bytes indexStream = StoredZlib(Bytes(4 * 2, '\0'));
  const Bytes indexData =
      Chunk("IDAT", indexStream.substr(0, 5)) + Chunk("IDAT", indexStream.substr(5));
  const Bytes rgbData = Idat(4 * (1 + 12));
  ExpectCases(
      kDeepPng,
      {
          {"8-bit grey", grey + kIdat + kIend, 7, 5},
          // Adam7's passes of 3 x 2: 1 x 1, none, none, 1 x 1, none, 1 x 1, 3 x 1.
          {"16-bit RGBA, interlaced", kPngSig + Ihdr(3, 2, 16, 6, 1) + Idat(9 + 9 + 9 + 25) + kIend,
           3, 2},
          {"palette", kPngSig + Ihdr(4, 4, 2, 3) + kPlte + indexData + kIend, 4, 4},
          {"suggested palette of RGB", kPngSig + Ihdr(4, 4, 8, 2) + kPlte + rgbData + kIend, 4, 4},
          {"ancillary and private chunks",
           grey + Chunk("tEXt", "a\0b"s) + kIdat + Chunk("prVt", "x") + kIend, 7, 5},
          {"APNG",
           grey + Chunk("acTL", Be32(2) + Be32(0)) + Chunk("fcTL", Bytes(26, '\0')) + kIdat +
               Chunk("fcTL", Bytes(26, '\0')) + Chunk("fdAT", Be32(2) + "zz") + kIend,
           7, 5},
          {"IHDR's CRC wrong", kPngSig + BadCrc(Ihdr(7, 5)) + kIdat + kIend},
          {"IDAT's CRC wrong", grey + BadCrc(kIdat) + kIend},
          {"IEND's CRC wrong", grey + kIdat + BadCrc(kIend)},
          {"IHDR of 12 bytes", kPngSig + Chunk("IHDR", Ihdr(7, 5).substr(8, 12)) + kIdat + kIend},
          {"IHDR not first", kPngSig + Chunk("tEXt", "a\0b"s) + Ihdr(7, 5) + kIdat + kIend},
          {"IHDR twice", grey + Ihdr(7, 5) + kIdat + kIend},
          {"width 0", kPngSig + Ihdr(0, 5) + kIdat + kIend},
          {"height 0", kPngSig + Ihdr(7, 0) + kIdat + kIend},
          {"width 2^31", kPngSig + Ihdr(0x80000000, 5) + kIdat + kIend},
          {"depth 3", kPngSig + Ihdr(7, 5, 3) + kIdat + kIend},
          {"RGB of 4 bits", kPngSig + Ihdr(7, 5, 4, 2) + kIdat + kIend},
          {"palette of 16 bits", kPngSig + Ihdr(7, 5, 16, 3) + kPlte + Idat(5 * (1 + 14)) + kIend},
          {"colour type 5", kPngSig + Ihdr(7, 5, 8, 5) + kIdat + kIend},
          {"interlace method 2", kPngSig + Ihdr(7, 5, 8, 0, 2) + kIdat + kIend},
          {"compression method 1", kPngSig + Ihdr(7, 5, 8, 0, 0, 1) + kIdat + kIend},
          {"filter method 1", kPngSig + Ihdr(7, 5, 8, 0, 0, 0, 1) + kIdat + kIend},
          {"no IDAT", grey + kIend},
          {"IEND with data", grey + kIdat + Chunk("IEND", "x")},
          {"palette image without PLTE", kPngSig + Ihdr(4, 4, 2, 3) + indexData + kIend},
          {"PLTE in a grey image", grey + kPlte + kIdat + kIend},
          {"PLTE after IDAT", kPngSig + Ihdr(4, 4, 8, 2) + rgbData + kPlte + kIend},
          {"PLTE of 4 bytes",
           kPngSig + Ihdr(4, 4, 2, 3) + Chunk("PLTE", "abcd") + indexData + kIend},
          {"PLTE of 257 colours",
           kPngSig + Ihdr(4, 4, 8, 3) + Chunk("PLTE", Bytes(771, 'p')) + Idat(4 * 5) + kIend},
          {"chunk type with a digit", grey + Chunk("tEX1", "a") + kIdat + kIend},
          {"length past 2^31 - 1", grey + Be32(0x80000000) + "tEXt" + kIdat + kIend},
      });
}

// Chunks after IHDR in every order, for every colour type: a PNG is whole exactly when the
// image data comes, a palette only where the colour type takes one and before the image data
// (which an indexed image's needs), and IEND last; the walk with a memo, one for all of them in
// one buffer as deep mode has it, gives what the pure walk gives.
TEST(DeepPng, TakesChunksInTheOrderTheColourTypeAllows) {
  enum Piece { kPalette, kImageData, kEmptyImageData, kText, kPieces };
  std::mt19937 rng(31);
  Bytes all;
  std::vector<std::pair<std::size_t, std::string>> expected;  // place in all, what it measures
  for (const unsigned colourType : {0u, 2u, 3u, 4u, 6u}) {
    const unsigned channels = colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1;
    const Bytes head = kPngSig + Ihdr(1, 1, 8, colourType);
    const Bytes wholeData = Chunk("IDAT", StoredZlib(Bytes(1 + channels, '\0')));
    for (int round = 0; round < 300; ++round) {
      Bytes png = head;
      bool palette = false, imageData = false, ordered = true;
      const std::size_t count = rng() % 6;
      for (std::size_t i = 0; i < count; ++i) {
        switch (rng() % kPieces) {
          case kPalette:
            png += Chunk("PLTE", "abc");
            ordered = ordered && !imageData && colourType != 0 && colourType != 4;
            palette = true;
            break;
          case kImageData:
          case kEmptyImageData:
            // The first IDAT holds the whole stream, any later one nothing.
            png += imageData ? Chunk("IDAT", "") : wholeData;
            ordered = ordered && (colourType != 3 || palette);
            imageData = true;
            break;
          default:
            png += Chunk("tEXt", "a\0b"s);
        }
      }
      const bool ended = rng() % 8 != 0;
      if (ended) png += kIend;
      const bool whole = ordered && imageData && ended;
      const std::string measured = whole ? Describe(Span{0, png.size(), 1, 1}) : "nothing";
      EXPECT_EQ(Measured(kDeepPng, png), measured)
          << "colour type " << colourType << ", round " << round;
      expected.emplace_back(all.size(), measured);
      all += png + kJunk;
    }
  }
  WalkMemo memo;
  for (const auto& [at, measured] : expected) {
    const auto span = kDeepPng.Measure(View(all), at, &memo);
    EXPECT_EQ(Describe(span), Describe(kDeepPng.Measure(View(all), at, nullptr))) << "@" << at;
    EXPECT_EQ(span.has_value(), measured != "nothing") << "@" << at;
  }
}

// 7 x 5 grey rows, each after its filter type (0 to 4 in turn), their bytes `pixel`.
Bytes GreyRows(char pixel = 'p') {
  Bytes rows;
  for (unsigned y = 0; y < 5; ++y) rows += Byte(y) + Bytes(7, pixel);
  return rows;
}

Bytes Compressed(const Bytes& raw) {
  uLongf size = compressBound(raw.size());
  Bytes out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
            raw.size(), 9);
  out.resize(size);
  return out;
}

// A decoder inflates the image data, IDAT after IDAT, to the image's rows: a PNG whose chunks are
// whole but whose data breaks, ends early or runs on is no picture.
TEST(DeepPng, KeepsOnlyImageDataThatInflatesToTheRows) {
  const Bytes grey = kPngSig + Ihdr(7, 5);
  const Bytes stream = StoredZlib(GreyRows());
  const Bytes deflated = Compressed(GreyRows());
  const auto png = [&](const Bytes& imageData) { return grey + imageData + kIend; };
  Bytes byteChunks;
  for (char c : deflated) byteChunks += Chunk("IDAT", Bytes(1, c));
  ExpectCases(
      kDeepPng,
      {
          {"deflated, every filter type", png(Chunk("IDAT", deflated)), 7, 5},
          {"one IDAT a byte", png(byteChunks), 7, 5},
          {"an empty IDAT between",
           png(Chunk("IDAT", stream.substr(0, 9)) + Chunk("IDAT", "") +
               Chunk("IDAT", stream.substr(9))),
           7, 5},
          {"bytes after the stream's end", png(Chunk("IDAT", stream + "after")), 7, 5},
          {"IDAT after the stream's end", png(Chunk("IDAT", stream) + Chunk("IDAT", "after")), 7,
           5},
          {"a reserved block type", png(Chunk("IDAT", "\x78\x01\x07"s + stream.substr(3)))},
          {"zlib header's check wrong", png(Chunk("IDAT", Patched(stream, 1, "\x02")))},
          {"preset dictionary", png(Chunk("IDAT", Patched(stream, 1, "\x20")))},
          {"Adler-32 wrong",
           png(Chunk("IDAT", Patched(stream, stream.size() - 1, Byte(stream.back() ^ 1))))},
          {"no Adler-32", png(Chunk("IDAT", stream.substr(0, stream.size() - 4)))},
          {"deflated, cut short", png(Chunk("IDAT", deflated.substr(0, deflated.size() / 2)))},
          {"a row short", png(Chunk("IDAT", StoredZlib(GreyRows().substr(8))))},
          {"a byte short", png(Chunk("IDAT", StoredZlib(GreyRows().substr(1))))},
          {"a byte too many", png(Chunk("IDAT", StoredZlib(GreyRows() + "p")))},
          {"filter type 5", png(Chunk("IDAT", StoredZlib(Patched(GreyRows(), 16, "\x05"))))},
          {"spliced: the rest of another stream",
           png(Chunk("IDAT", stream.substr(0, 20) + StoredZlib(GreyRows('q')).substr(20)))},
          {"IDATs apart", png(Chunk("IDAT", stream.substr(0, 9)) + Chunk("tEXt", "a\0b"s) +
                              Chunk("IDAT", stream.substr(9)))},
          {"interlaced, the rows of a plain image",
           kPngSig + Ihdr(3, 2, 16, 6, 1) + Idat(2 * (1 + 24)) + kIend},
          {"largest size", kPngSig + Ihdr(0x7FFFFFFF, 0x7FFFFFFF) + kIdat + kIend},
      });
}

// ---------------------------------------------------------------------------------------------
// GIF

// Header and logical screen descriptor with a global table of two colours.
Bytes GifHead(std::uint16_t width, std::uint16_t height, const char* version = "GIF89a") {
  return version + Le16(width) + Le16(height) + "\x80\x00\x00\x00\x00\x00\xFF\xFF\xFF"s;
}
// An image: descriptor, local colour table if given, LZW minimum code size, data sub-blocks.
Bytes GifImage(const Bytes& localTable = "", unsigned codeSize = 2,
               const Bytes& data = "\x02\x4C\x01\x00"s) {
  unsigned packed = 0;
  for (std::size_t n = 6; n < localTable.size(); n *= 2) ++packed;
  if (!localTable.empty()) packed |= 0x80;
  return "\x2C"s + Le16(0) + Le16(0) + Le16(2) + Le16(2) + Byte(packed) + localTable +
         Byte(codeSize) + data;
}
// LZW codes packed as a decoder reads them, least significant bit first: one bit wider than the
// minimum code size, and a bit wider each time the table that the codes after the first build
// reaches a power of two, up to 12 bits; a clear code starts again.
Bytes Lzw(unsigned minimumCodeSize, const std::vector<unsigned>& codes) {
  const unsigned clear = 1u << minimumCodeSize;
  unsigned width = minimumCodeSize + 1, next = clear + 2;
  bool first = true;
  Bytes out;
  unsigned used = 0;  // bits of the last byte
  for (unsigned code : codes) {
    for (unsigned bit = 0; bit < width; ++bit, used = (used + 1) % 8) {
      if (used == 0) out += '\0';
      out.back() = static_cast<char>(out.back() | ((code >> bit & 1) << used));
    }
    if (code == clear) {
      width = minimumCodeSize + 1;
      next = clear + 2;
      first = true;
    } else if (first) {
      first = false;
    } else if (next < 4096 && ++next == 1u << width && width < 12) {
      ++width;
    }
  }
  return out;
}
// Data in sub-blocks of up to 255 bytes, then the terminator.
Bytes SubBlocks(const Bytes& data) {
  Bytes out;
  for (std::size_t at = 0; at < data.size(); at += 255) {
    out += Byte(std::min<std::size_t>(255, data.size() - at));
    out.append(data, at, 255);  // in place: a sum of temporaries has GCC 12 warn falsely
  }
  return out + "\x00"s;
}
const Bytes kGraphicControl = "\x21\xF9\x04\x04\x0A\x00\x00\x00"s;
const Bytes kLoop = "\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00"s;
const Bytes kGifEnd = "\x3B";

TEST(DeepGif, MeasuresWholeFilesAndRejectsBrokenOnes) {
  const Bytes head = GifHead(9, 4);
  const Bytes image = GifImage();
  ExpectCases(
      kDeepGif,
      {
          {"GIF87a", GifHead(9, 4, "GIF87a") + image + kGifEnd, 9, 4},
          {"no global colour table",
           "GIF89a"s + Le16(3) + Le16(2) + "\x00\x00\x00"s + image + kGifEnd, 3, 2},
          {"animated",
           head + kLoop + kGraphicControl + image + kGraphicControl +
               GifImage(Bytes(12, '\x07'), 3, SubBlocks(Lzw(3, {8, 1, 9}))) + kGifEnd,
           9, 4},
          {"comment and plain text",
           head + "\x21\xFE\x03" + "abc\x00"s + "\x21\x01\x0C"s + Bytes(12, '\x01') + "\x01x\x00"s +
               image + kGifEnd,
           9, 4},
          {"unknown extension", head + "\x21\x99\x01q\x00"s + image + kGifEnd, 9, 4},
          {"trailer and introducer bytes in the data, after the end code",
           head + GifImage("", 2, "\x06\x4C\x01\x3B\x21\x2C\x3B\x02\x3B\x00\x00"s) + kGifEnd, 9, 4},
          {"largest code size", head + GifImage("", 8, SubBlocks(Lzw(8, {256, 7, 257}))) + kGifEnd,
           9, 4},
          {"GIF88a", GifHead(9, 4, "GIF88a") + image + kGifEnd},
          {"GIF89b", GifHead(9, 4, "GIF89b") + image + kGifEnd},
          {"width 0", GifHead(0, 4) + image + kGifEnd},
          {"height 0", GifHead(9, 0) + image + kGifEnd},
          {"no image", head + kLoop + kGifEnd},
          {"graphic control of 5 bytes",
           head + "\x21\xF9\x05\x04\x0A\x00\x00\x00\x00"s + image + kGifEnd},
          {"graphic control not closed",
           head + "\x21\xF9\x04\x04\x0A\x00\x00\x01\x01\x00"s + image + kGifEnd},
          {"application block of 10 bytes", head + Patched(kLoop, 2, "\x0A") + image + kGifEnd},
          {"plain text block of 11 bytes",
           head + "\x21\x01\x0B"s + Bytes(11, '\x01') + "\x00"s + image + kGifEnd},
          {"code size 1", head + GifImage("", 1) + kGifEnd},
          {"code size 9", head + GifImage("", 9, SubBlocks(Lzw(9, {512, 7, 513}))) + kGifEnd},
          {"no image data", head + GifImage("", 2, "\x00"s) + kGifEnd},
          {"unknown block", head + image + "\x00"s + kGifEnd},
      });
}

// A decoder reads each image's LZW codes to the end code, or to the end of the data once every
// pixel came (some encoders leave the end code out): a GIF cut or spliced inside its codes reads
// a code its table does not hold, or runs out of codes early.
TEST(DeepGif, KeepsOnlyImagesWhoseCodesDecode) {
  const Bytes head = GifHead(9, 4);
  // Codes of 2 x 2 images of two colours: clear 4, end 5, the table from 6.
  const auto gif = [&](const std::vector<unsigned>& codes, const Bytes& after = "") {
    return head + GifImage("", 2, SubBlocks(Lzw(2, codes) + after)) + kGifEnd;
  };
  // Of 4 x 4: ten codes fill the table to 8, where the codes grow to 4 bits.
  std::vector<unsigned> growing = {4, 1, 0, 1, 0, 6, 7, 8, 9, 1, 0, 5};
  // 4090 codes fill the table to 4096, after which codes stay of 12 bits and add nothing.
  std::vector<unsigned> full = {4};
  while (full.size() < 4100) full.push_back(1);
  full.insert(full.end(), {4095, 6, 5});
  ExpectCases(kDeepGif, {
                            {"end code", gif({4, 1, 0, 1, 1, 5}), 9, 4},
                            {"no end code, every pixel given", gif({4, 1, 0, 1, 1}), 9, 4},
                            {"pixels short, end code", gif({4, 1, 5}), 9, 4},
                            {"no first clear code", gif({1, 0, 6, 5}), 9, 4},
                            {"a string and the one being built", gif({4, 1, 6, 6, 5}), 9, 4},
                            {"clear codes between", gif({4, 1, 1, 4, 0, 4, 1, 5}), 9, 4},
                            {"junk after the end code", gif({4, 1, 5}, "\xFF\xFF\xFF"), 9, 4},
                            {"codes growing to 4 bits", gif(growing), 9, 4},
                            {"table full, no clear code", gif(full), 9, 4},
                            {"no end code, pixels short", gif({4, 1})},
                            {"a code past the table", gif({4, 1, 7, 5})},
                            {"a string first after a clear code", gif({4, 1, 0, 4, 6, 5})},
                            {"spliced: other bytes after the codes", gif({4, 1, 1}, "\xFF\xFF")},
                            {"codes read a bit too wide",
                             head + GifImage("", 3, SubBlocks(Lzw(2, growing))) + kGifEnd},
                        });
}

// ---------------------------------------------------------------------------------------------
// BMP

// A DIB header of `size` bytes: the 40 of BITMAPINFOHEADER, then zeros (for V4 and V5, the
// colour space 0: calibrated RGB).
Bytes Dib(std::int32_t width, std::int32_t height, unsigned bits, unsigned compression = 0,
          std::uint32_t imageSize = 0, std::uint32_t coloursUsed = 0, std::uint32_t size = 40) {
  return Le32(size) + Le32(width) + Le32(height) + Le16(1) + Le16(bits) + Le32(compression) +
         Le32(imageSize) + Le32(2835) + Le32(2835) + Le32(coloursUsed) + Le32(0) +
         Bytes(size - 40, '\0');
}
Bytes CoreDib(std::uint16_t width, std::uint16_t height, unsigned bits) {
  return Le32(12) + Le16(width) + Le16(height) + Le16(1) + Le16(bits);
}
// File header, DIB header, masks and colour table, pixel data; the file size as written.
Bytes Bmp(const Bytes& dib, const Bytes& tables, const Bytes& pixels) {
  const auto offset = static_cast<std::uint32_t>(14 + dib.size() + tables.size());
  return "BM" + Le32(offset + pixels.size()) + Le32(0) + Le32(offset) + dib + tables + pixels;
}
const Bytes kTwoColours = "\x00\x00\x00\x00\xFF\xFF\xFF\x00"s;

TEST(DeepBmp, MeasuresWholeFilesAndRejectsBrokenOnes) {
  const Bytes rgb = Bmp(Dib(3, 2, 24), "", Bytes(24, 'p'));
  const Bytes rle8 = "\x03\x01\x00\x03\x01\x00\x01\x00\x00\x00\x02\x01\x00\x02\x01\x01\x00\x01"s;
  const Bytes rle4 = "\x03\x10\x00\x03\x10\x01\x00\x00\x04\x11\x00\x01"s;
  const Bytes png = kPngSig + Ihdr(2, 2) + Idat(2 * (1 + 2)) + kIend;
  const Bytes profile = "profile!";
  const Bytes v5 = Dib(3, 2, 24, 0, 0, 0, 124);
  const Bytes v5Embedded =
      Patched(Patched(v5, 56, "DEBM"), 112, Le32(124 + 24) + Le32(profile.size()));
  ExpectCases(
      kDeepBmp,
      {
          {"24-bit", rgb, 3, 2},
          {"file size 0", Patched(rgb, 2, Le32(0)), 3, 2},
          {"file size past the pixels", Patched(rgb, 2, Le32(500)), 3, 2},
          {"1-bit OS/2 1.x", Bmp(CoreDib(9, 3, 1), "\0\0\0\xFF\xFF\xFF"s, Bytes(12, 'p')), 9, 3},
          {"8-bit, 3 colours used", Bmp(Dib(5, 2, 8, 0, 0, 3), Bytes(12, 'c'), Bytes(16, 'p')), 5,
           2},
          {"width 65535", Bmp(Dib(65535, 1, 1), kTwoColours, Bytes(8192, 'p')), 65535, 1},
          {"height -65535", Bmp(Dib(1, -65535, 1), kTwoColours, Bytes(4 * 65535, 'p')), 1, 65535},
          {"pixels after a gap", Bmp(Dib(3, 2, 24), "gap", Bytes(24, 'p')), 3, 2},
          {"32-bit bit fields from the top",
           Bmp(Dib(2, -2, 32, 3), Le32(0xFF0000) + Le32(0xFF00) + Le32(0xFF), Bytes(16, 'p')), 2,
           2},
          {"16-bit alpha bit fields", Bmp(Dib(1, 1, 16, 6), Bytes(16, 'm'), Bytes(4, 'p')), 1, 1},
          {"RLE8", Bmp(Dib(4, 2, 8, 1, rle8.size(), 2), kTwoColours, rle8), 4, 2},
          {"RLE4", Bmp(Dib(4, 2, 4, 2, rle4.size(), 2), kTwoColours, rle4), 4, 2},
          {"PNG inside", Bmp(Dib(2, 2, 0, 5, png.size()), "", png), 2, 2},
          {"JPEG inside", Bmp(Dib(7, 5, 0, 4, Jpeg(7, 5).size()), "", Jpeg(7, 5)), 7, 5},
          {"OS/2 2.x RLE24", Bmp(Dib(2, 2, 24, 4, 6, 0, 64), "", Bytes(6, 'r')), 2, 2},
          {"V4, sRGB", Bmp(Patched(Dib(3, 2, 24, 0, 0, 0, 108), 56, "BGRs"), "", Bytes(24, 'p')), 3,
           2},
          {"V4 of colour space 1, as Wine writes it",
           Bmp(Patched(Dib(3, 2, 24, 0, 0, 0, 108), 56, Le32(1)), "", Bytes(24, 'p')), 3, 2},
          {"V5, profile after the pixels", Bmp(v5Embedded, "", Bytes(24, 'p')) + profile, 3, 2},
          {"reserved field set", Patched(rgb, 8, "\x01")},
          {"header of 41 bytes", Bmp(Dib(3, 2, 24, 0, 0, 0, 41), "", Bytes(24, 'p'))},
          {"2 planes", Patched(rgb, 26, Le16(2))},
          {"7 bits", Bmp(Dib(3, 2, 7), "", Bytes(24, 'p'))},
          {"RLE8 of 24 bits", Bmp(Dib(4, 2, 24, 1, rle8.size()), "", rle8)},
          {"RLE4 of 8 bits", Bmp(Dib(4, 2, 8, 2, rle4.size(), 2), kTwoColours, rle4)},
          {"bit fields of 24 bits", Bmp(Dib(3, 2, 24, 3), Bytes(12, 'm'), Bytes(24, 'p'))},
          {"compression 7", Bmp(Dib(3, 2, 24, 7, 24), "", Bytes(24, 'p'))},
          {"PNG of 8 bits", Bmp(Dib(2, 2, 8, 5, png.size()), "", png)},
          {"16 bits in OS/2 1.x", Bmp(CoreDib(2, 2, 16), "", Bytes(8, 'p'))},
          {"width 0", Bmp(Dib(0, 2, 24), "", Bytes(24, 'p'))},
          {"width -3", Bmp(Dib(-3, 2, 24), "", Bytes(24, 'p'))},
          {"width 65536", Bmp(Dib(65536, 1, 1), kTwoColours, Bytes(8192, 'p'))},
          {"height 0", Bmp(Dib(3, 0, 24), "", Bytes(24, 'p'))},
          {"height -65536", Bmp(Dib(1, -65536, 1), kTwoColours, Bytes(4 * 65536, 'p'))},
          {"RLE8 from the top", Bmp(Dib(4, -2, 8, 1, rle8.size(), 2), kTwoColours, rle8)},
          {"257 colours of 8 bits", Bmp(Dib(1, 1, 8, 0, 0, 257), Bytes(1028, 'c'), Bytes(4, 'p'))},
          {"3 colours of 1 bit", Bmp(Dib(1, 1, 1, 0, 0, 3), Bytes(12, 'c'), Bytes(4, 'p'))},
          {"pixels inside the colour table",
           Patched(Bmp(Dib(5, 2, 8, 0, 0, 3), Bytes(12, 'c'), Bytes(16, 'p')), 10, Le32(54 + 8))},
          {"pixels inside the header", Patched(rgb, 10, Le32(50))},
          {"bit fields inside the pixels", Bmp(Dib(2, 2, 32, 3), "", Bytes(16, 'p'))},
          {"RLE8 with no end", Bmp(Dib(4, 2, 8, 1, 16, 2), kTwoColours, rle8.substr(0, 16))},
          {"RLE of no bytes", Bmp(Dib(4, 2, 8, 1, 0, 2), kTwoColours, "")},
          {"no PNG inside", Bmp(Dib(2, 2, 0, 5, png.size()), "", Patched(png, 1, "Q"))},
          {"V4 with a profile",
           Bmp(Patched(Dib(3, 2, 24, 0, 0, 0, 108), 56, "DEBM"), "", Bytes(24, 'p'))},
          {"V5 of an unknown colour space", Bmp(Patched(v5, 56, "????"), "", Bytes(24, 'p'))},
          {"V5 profile inside the header",
           Bmp(Patched(v5Embedded, 112, Le32(100)), "", Bytes(24, 'p')) + profile},
      });
}

// ---------------------------------------------------------------------------------------------
// Every walker

TEST(DeepRaster, RejectsSignaturesInRandomData) {
  // Random bytes, half of them zeros as in programs and tables, after each signature: nothing
  // may pass, for the cost of a walk is a picture written.
  std::mt19937 rng(2718);
  for (const DeepKind* kind : {&kDeepJpeg, &kDeepPng, &kDeepGif, &kDeepBmp}) {
    ASSERT_EQ(kind->Signatures.size(), 1u) << kind->Ext;
    const Bytes signature(reinterpret_cast<const char*>(kind->Signatures[0].data()),
                          kind->Signatures[0].size());
    int passed = 0;
    for (int round = 0; round < 20000; ++round) {
      Bytes data = signature;
      const std::size_t size = 16 + rng() % 2048;
      while (data.size() < size) data += static_cast<char>(rng() % 2 ? 0 : rng());
      if (MeasureChecked(*kind, View(data), 0)) ++passed;
    }
    EXPECT_EQ(passed, 0) << kind->Ext;
  }
}

TEST(DeepRaster, MeasureOnlyAtTheSignature) {
  const std::vector<std::pair<const DeepKind*, Bytes>> pictures = {
      {&kDeepJpeg, Jpeg(7, 5)},
      {&kDeepPng, kPngSig + Ihdr(7, 5) + kIdat + kIend},
      {&kDeepGif, GifHead(9, 4) + GifImage() + kGifEnd},
      {&kDeepBmp, Bmp(Dib(3, 2, 24), "", Bytes(24, 'p'))},
  };
  for (const auto& [kind, picture] : pictures) {
    const Bytes data = "x" + picture;
    EXPECT_EQ(Measured(*kind, data, 0), "nothing") << kind->Ext << " one byte early";
    EXPECT_EQ(Measured(*kind, data, 2), "nothing") << kind->Ext << " one byte late";
    EXPECT_EQ(Measured(*kind, data, data.size()), "nothing") << kind->Ext << " at the end";
    EXPECT_EQ(Measured(*kind, data, npos), "nothing") << kind->Ext << " past the end";
    EXPECT_NE(Measured(*kind, data, 1), "nothing") << kind->Ext;
  }
}

}  // namespace
}  // namespace kartolov::deep
