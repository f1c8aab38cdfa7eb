// PDF images made PNG files: each colour space, depth and decode array read back by the tests'
// own decoder and compared with the pixels the rules of PDF give; PNG-predicted streams taken
// as they are or converted; and what gives nothing.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>

#include "container_test_support.h"
#include "deep/containers/pdf/pdf_image.h"
#include "deep/kinds/png.h"
#include "deep/kinds/png_predicted.h"
#include "png_test_codec.h"

namespace kartolov::deep {
namespace {

using Space = PdfImage::Space;
using test::Bytes;
using test::DecodedPng;
using test::DecodePng;
using test::View;

// Bytes that look random and are the same each run.
Bytes Noise(std::size_t size, std::uint32_t seed) {
  Bytes bytes(size, '\0');
  for (char& b : bytes) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<char>(seed >> 23);
  }
  return bytes;
}

unsigned Components(Space space) {
  return space == Space::kRgb ? 3 : space == Space::kCmyk ? 4 : 1;
}

std::size_t RowBytes(std::uint32_t width, unsigned components, unsigned bits) {
  return (std::size_t{width} * components * bits + 7) / 8;
}

// The index-th sample of row y.
unsigned SampleAt(const Bytes& samples, std::size_t rowBytes, std::size_t y, std::size_t index,
                  unsigned bits) {
  const auto byte = [&](std::size_t i) {
    return unsigned{static_cast<std::uint8_t>(samples[y * rowBytes + i])};
  };
  if (bits == 16) return byte(2 * index) << 8 | byte(2 * index + 1);
  const std::size_t bit = index * bits;
  return byte(bit / 8) >> (8 - bits - bit % 8) & ((1u << bits) - 1);
}

// What sample x of component c stands for, held to [0, top], by the image's decode array or
// else the default one, [0 defaultHigh].
double DecodedSample(const std::vector<double>& decode, unsigned c, unsigned x, unsigned bits,
                     double defaultHigh, double top) {
  const double max = std::pow(2.0, bits) - 1;
  const double low = decode.empty() ? 0 : decode[2 * c];
  const double high = decode.empty() ? defaultHigh : decode[2 * c + 1];
  return std::clamp(low + x * (high - low) / max, 0.0, top);
}

std::uint16_t AtDepth(double value, unsigned depth) {
  return static_cast<std::uint16_t>(std::lround(value * (std::pow(2.0, depth) - 1)));
}

bool Same(const std::vector<double>& decode, unsigned components, double low, double high) {
  for (unsigned c = 0; c < components; ++c)
    if (decode[2 * c] != low || decode[2 * c + 1] != high) return false;
  return true;
}

struct Form {
  unsigned colourType = 0;
  unsigned depth = 0;
};

// The PNG's form: grey keeps its depth under the default decode and [1 0]; RGB keeps 8 and 16
// bits under the default; the rest is mapped to 8 bits (16 from 16); CMYK becomes 8-bit RGB.
Form ExpectedForm(Space space, unsigned bits, const std::vector<double>& decode) {
  if (space == Space::kCmyk) return {2, 8};
  const unsigned n = Components(space);
  const bool plain = decode.empty() || Same(decode, n, 0, 1);
  if (n == 1 && (plain || Same(decode, 1, 1, 0))) return {0, bits};
  if (plain && bits >= 8) return {2, bits};
  return {n == 1 ? 0u : 2u, bits == 16 ? 16u : 8u};
}

std::uint8_t CmykToRgb(unsigned colourant, unsigned black) {
  return static_cast<std::uint8_t>(std::lround((255.0 - colourant) * (255.0 - black) / 255.0));
}

// Each channel of each pixel as the PNG must hold it.
std::vector<std::uint16_t> ExpectedSamples(Space space, unsigned bits,
                                           const std::vector<double>& decode, const Bytes& samples,
                                           std::uint32_t width, std::uint32_t height) {
  const unsigned n = Components(space);
  const Form form = ExpectedForm(space, bits, decode);
  const std::size_t rowBytes = RowBytes(width, n, bits);
  std::vector<std::uint16_t> out;
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      std::vector<std::uint16_t> pixel;
      for (unsigned c = 0; c < n; ++c) {
        const unsigned sample = SampleAt(samples, rowBytes, y, x * n + c, bits);
        pixel.push_back(AtDepth(DecodedSample(decode, c, sample, bits, 1, 1), form.depth));
      }
      if (space == Space::kCmyk)
        pixel = {CmykToRgb(pixel[0], pixel[3]), CmykToRgb(pixel[1], pixel[3]),
                 CmykToRgb(pixel[2], pixel[3])};
      out.insert(out.end(), pixel.begin(), pixel.end());
    }
  }
  return out;
}

std::string Describe(Space space, unsigned bits, const std::vector<double>& decode) {
  std::ostringstream text;
  text << "space " << static_cast<int>(space) << ", " << bits << " bits, decode [";
  for (double d : decode) text << ' ' << d;
  text << " ]";
  return text.str();
}

// The picture measures whole as a PNG and decodes; its size and form are the ones asked.
std::optional<DecodedPng> CheckedPng(const std::optional<RebuiltPicture>& picture,
                                     std::uint32_t width, std::uint32_t height) {
  if (!picture) return std::nullopt;
  EXPECT_STREQ(picture->ext, ".png");
  EXPECT_EQ(picture->width, width);
  EXPECT_EQ(picture->height, height);
  const auto span = MeasurePng(picture->bytes, 0);
  EXPECT_TRUE(span && span->length == picture->bytes.size()) << "does not measure whole";
  auto decoded = DecodePng(picture->bytes);
  EXPECT_TRUE(decoded) << "does not decode";
  return decoded;
}

PdfImage ImageOf(Space space, unsigned bits, std::uint32_t width, std::uint32_t height,
                 const Bytes& samples) {
  PdfImage image;
  image.space = space;
  image.bitsPerComponent = bits;
  image.width = width;
  image.height = height;
  image.samples = View(samples);
  return image;
}

// Decode arrays for n components: none, the default written out, inverted, and others, some
// going past [0, 1]. Those others put no sample within 10^-7 of a tie between two values at
// any depth, which a processor's extended precision could round either way.
std::vector<std::vector<double>> DecodeArrays(unsigned n) {
  static constexpr double kOthers[][2] = {
      {-0.2971, 0.8543}, {0.3119, 0.5527}, {0.4073, 0.2461}, {0.5039, -0.0517}};
  std::vector<std::vector<double>> arrays{{}, {}, {}, {}};
  for (unsigned c = 0; c < n; ++c) {
    arrays[1].insert(arrays[1].end(), {0, 1});
    arrays[2].insert(arrays[2].end(), {1, 0});
    arrays[3].insert(arrays[3].end(), {kOthers[c][0], kOthers[c][1]});
  }
  return arrays;
}

TEST(PngFromPdfImage, GivesEverySpaceDepthAndDecodeArraysPixels) {
  constexpr std::uint32_t kWidth = 7, kHeight = 5;  // rows of bits end inside a byte
  for (const Space space : {Space::kGray, Space::kRgb, Space::kCmyk}) {
    for (const unsigned bits : {1u, 2u, 4u, 8u, 16u}) {
      for (const auto& decode : DecodeArrays(Components(space))) {
        const std::string name = Describe(space, bits, decode);
        const Bytes samples =
            Noise(RowBytes(kWidth, Components(space), bits) * kHeight, bits * 31 + decode.size());
        PdfImage image = ImageOf(space, bits, kWidth, kHeight, samples);
        image.decode = decode;
        const auto png = CheckedPng(PngFromPdfImage(image), kWidth, kHeight);
        ASSERT_TRUE(png) << name;
        const Form form = ExpectedForm(space, bits, decode);
        EXPECT_EQ(png->colourType, form.colourType) << name;
        EXPECT_EQ(png->depth, form.depth) << name;
        EXPECT_EQ(png->samples, ExpectedSamples(space, bits, decode, samples, kWidth, kHeight))
            << name;
      }
    }
  }
}

TEST(PngFromPdfImage, MakesImageMasksBlackWhereTheyPaint) {
  constexpr std::uint32_t kWidth = 13, kHeight = 3;
  const Bytes samples = Noise(RowBytes(kWidth, 1, 1) * kHeight, 5);
  for (const auto& decode : std::vector<std::vector<double>>{{}, {0, 1}, {1, 0}}) {
    PdfImage image = ImageOf(Space::kGray, 1, kWidth, kHeight, samples);
    image.imageMask = true;
    image.decode = decode;
    const auto png = CheckedPng(PngFromPdfImage(image), kWidth, kHeight);
    ASSERT_TRUE(png);
    EXPECT_EQ(png->colourType, 0u);
    EXPECT_EQ(png->depth, 1u);
    const bool paintsWithOne = decode.size() == 2 && decode[0] == 1;
    for (std::size_t y = 0; y < kHeight; ++y)
      for (std::size_t x = 0; x < kWidth; ++x) {
        const unsigned sample = SampleAt(samples, RowBytes(kWidth, 1, 1), y, x, 1);
        const unsigned white = paintsWithOne ? 1 - sample : sample;
        EXPECT_EQ(png->samples[y * kWidth + x], white) << "@" << x << "," << y;
      }
  }
}

unsigned BaseComponents(Space base) { return base == Space::kGray ? 1 : Components(base); }

// The RGB of one entry of the lookup table, black past its end.
std::array<std::uint8_t, 3> LookupRgb(Space base, const Bytes& lookup, std::size_t index) {
  const unsigned n = BaseComponents(base);
  Bytes entry = (index + 1) * n <= lookup.size() ? lookup.substr(index * n, n) : Bytes(n, '\0');
  if (base == Space::kCmyk && (index + 1) * n > lookup.size()) entry[3] = '\xFF';
  const auto at = [&](unsigned i) { return static_cast<std::uint8_t>(entry[i]); };
  if (base == Space::kGray) return {at(0), at(0), at(0)};
  if (base == Space::kRgb) return {at(0), at(1), at(2)};
  return {CmykToRgb(at(0), at(3)), CmykToRgb(at(1), at(3)), CmykToRgb(at(2), at(3))};
}

TEST(PngFromPdfImage, GivesIndexedImagesTheirLookupTableAsPalette) {
  constexpr std::uint32_t kWidth = 9, kHeight = 4;
  struct Case {
    unsigned bits;
    unsigned highestIndex;
    std::size_t lookupEntries;  // fewer than highestIndex + 1: the rest black
    std::vector<double> decode;
  };
  const Case cases[] = {
      {1, 1, 2, {}},           {2, 3, 4, {}},       {4, 9, 10, {}},
      {8, 255, 256, {}},       {8, 200, 201, {}},    // samples above 200 are held to 200
      {4, 15, 11, {}},                               // a lookup table short of its highest index
      {8, 255, 256, {255, 0}}, {4, 15, 16, {0, 7}},  // decoded to other indices
  };
  for (const Space base : {Space::kGray, Space::kRgb, Space::kCmyk}) {
    for (const Case& c : cases) {
      const std::string name =
          Describe(base, c.bits, c.decode) + ", highest index " + std::to_string(c.highestIndex);
      const Bytes samples = Noise(RowBytes(kWidth, 1, c.bits) * kHeight, c.bits + 7);
      const Bytes lookup = Noise(c.lookupEntries * BaseComponents(base), 99);
      PdfImage image = ImageOf(Space::kIndexed, c.bits, kWidth, kHeight, samples);
      image.base = base;
      image.highestIndex = c.highestIndex;
      image.lookup = View(lookup);
      image.decode = c.decode;
      const auto png = CheckedPng(PngFromPdfImage(image), kWidth, kHeight);
      ASSERT_TRUE(png) << name;
      EXPECT_EQ(png->colourType, 3u) << name;
      EXPECT_EQ(png->depth, c.bits) << name;
      for (std::size_t y = 0; y < kHeight; ++y)
        for (std::size_t x = 0; x < kWidth; ++x) {
          const unsigned sample = SampleAt(samples, RowBytes(kWidth, 1, c.bits), y, x, c.bits);
          const auto index = static_cast<std::size_t>(std::lround(DecodedSample(
              c.decode, 0, sample, c.bits, std::pow(2.0, c.bits) - 1, c.highestIndex)));
          const std::size_t got = png->samples[y * kWidth + x];
          ASSERT_LT(got, png->palette.size()) << name;
          EXPECT_EQ(png->palette[got], LookupRgb(base, lookup, index)) << name << " @" << x;
        }
    }
  }
}

// Rows under each of PNG's filter types in turn, compressed.
Bytes Predicted(const Bytes& samples, std::size_t rowBytes, std::size_t bpp) {
  return Deflated(test::Filtered(samples, rowBytes, bpp, [](std::size_t y) { return y % 5; }),
                  Wrapping::kZlib);
}

struct PredictedCase {
  Space space;
  unsigned bits;
  std::vector<double> decode;
  bool asItIs;  // whether the stream can be the PNG's image data
};

const PredictedCase kPredictedCases[] = {
    {Space::kGray, 1, {}, true},    {Space::kGray, 4, {}, true},
    {Space::kGray, 8, {}, true},    {Space::kGray, 16, {}, true},
    {Space::kRgb, 8, {}, true},     {Space::kRgb, 16, {0, 1, 0, 1, 0, 1}, true},
    {Space::kIndexed, 4, {}, true}, {Space::kGray, 8, {1, 0}, false},
    {Space::kRgb, 2, {}, false},    {Space::kCmyk, 8, {}, false},
    {Space::kCmyk, 16, {}, false},  {Space::kGray, 16, {0.1, 0.6}, false},
};

struct PredictedImage {
  Bytes samples, lookup, stream;
  PdfImage image;
};

// The case's image as samples, and the same as a predicted stream in `image`.
PredictedImage PredictedImageOf(const PredictedCase& c, std::uint32_t width, std::uint32_t height) {
  PredictedImage made;
  const unsigned n = Components(c.space);
  const std::size_t rowBytes = RowBytes(width, n, c.bits);
  made.samples = Noise(rowBytes * height, c.bits);
  made.lookup = Noise(3 << c.bits, 3);
  made.stream = Predicted(made.samples, rowBytes, std::max(1u, n * c.bits / 8));
  made.image = ImageOf(c.space, c.bits, width, height, {});
  made.image.lookup = View(made.lookup);
  made.image.highestIndex = (1u << c.bits) - 1;
  made.image.decode = c.decode;
  made.image.pngPredicted = View(made.stream);
  return made;
}

TEST(PngFromPdfImage, TakesAPredictedStreamAsItIsOrUndoesItsFilters) {
  constexpr std::uint32_t kWidth = 21, kHeight = 11;
  for (const PredictedCase& c : kPredictedCases) {
    const std::string name = Describe(c.space, c.bits, c.decode);
    PredictedImage made = PredictedImageOf(c, kWidth, kHeight);
    const auto fromStream = PngFromPdfImage(made.image);
    const auto png = CheckedPng(fromStream, kWidth, kHeight);
    ASSERT_TRUE(png) << name;
    made.image.pngPredicted = {};
    made.image.samples = View(made.samples);
    const auto fromSamples = PngFromPdfImage(made.image);
    ASSERT_TRUE(fromSamples) << name;
    if (c.asItIs) {
      EXPECT_EQ(png->imageData, made.stream) << name;
      EXPECT_EQ(png->samples, DecodePng(fromSamples->bytes)->samples) << name;
    } else {
      // The same rows compressed the same way: the same file.
      EXPECT_EQ(fromStream->bytes, fromSamples->bytes) << name;
    }
  }
}

TEST(PngFromPdfImage, TakesAPredictedStreamWithoutWhatFollowsIt) {
  PredictedImage made = PredictedImageOf(kPredictedCases[2], 6, 4);
  const Bytes followed = made.stream + "\r\nendstream";
  made.image.pngPredicted = View(followed);
  const auto png = CheckedPng(PngFromPdfImage(made.image), 6, 4);
  ASSERT_TRUE(png);
  EXPECT_EQ(png->imageData, made.stream);
}

TEST(PngFromPdfImage, GivesNothingForABrokenPredictedStream) {
  constexpr std::uint32_t kWidth = 10, kHeight = 6;
  struct Break {
    const char* name;
    Bytes (*stream)(const Bytes& samples, std::size_t rowBytes, std::size_t bpp);
  };
  const Break breaks[] = {
      {"a filter type of 5",
       [](const Bytes& samples, std::size_t rowBytes, std::size_t bpp) {
         return Deflated(
             test::Filtered(samples, rowBytes, bpp, [](std::size_t y) { return y == 3 ? 5u : 1u; }),
             Wrapping::kZlib);
       }},
      {"a row short",
       [](const Bytes& samples, std::size_t rowBytes, std::size_t bpp) {
         return Predicted(samples.substr(0, samples.size() - rowBytes), rowBytes, bpp);
       }},
      {"a byte short",
       [](const Bytes& samples, std::size_t rowBytes, std::size_t bpp) {
         const Bytes rows = test::Filtered(samples, rowBytes, bpp, [](std::size_t) { return 0u; });
         return Deflated(rows.substr(0, rows.size() - 1), Wrapping::kZlib);
       }},
      {"a row too many",
       [](const Bytes& samples, std::size_t rowBytes, std::size_t bpp) {
         return Predicted(samples + samples.substr(0, rowBytes), rowBytes, bpp);
       }},
      {"cut before its end",
       [](const Bytes& samples, std::size_t rowBytes, std::size_t bpp) {
         const Bytes whole = Predicted(samples, rowBytes, bpp);
         return whole.substr(0, whole.size() - 3);
       }},
      {"a wrong checksum",
       [](const Bytes& samples, std::size_t rowBytes, std::size_t bpp) {
         Bytes whole = Predicted(samples, rowBytes, bpp);
         whole.back() = static_cast<char>(whole.back() ^ 1);
         return whole;
       }},
      {"raw deflate, no zlib header",
       [](const Bytes& samples, std::size_t rowBytes, std::size_t bpp) {
         return Deflated(test::Filtered(samples, rowBytes, bpp, [](std::size_t) { return 0u; }),
                         Wrapping::kRaw);
       }},
  };
  for (const PredictedCase& c : kPredictedCases) {
    PredictedImage made = PredictedImageOf(c, kWidth, kHeight);
    const std::size_t rowBytes = RowBytes(kWidth, Components(c.space), c.bits);
    for (const Break& b : breaks) {
      const Bytes stream =
          b.stream(made.samples, rowBytes, std::max(1u, Components(c.space) * c.bits / 8));
      made.image.pngPredicted = View(stream);
      EXPECT_FALSE(PngFromPdfImage(made.image))
          << b.name << ", " << Describe(c.space, c.bits, c.decode);
    }
  }
}

TEST(PngFromPdfImage, GivesNothingWhereTheImageCannotBeWhole) {
  const Bytes samples = Noise(3 * 8 * 8, 1);  // an 8 by 8 RGB image's
  struct Case {
    const char* name;
    void (*change)(PdfImage&);
  };
  const Case cases[] = {
      {"a sample short", [](PdfImage& i) { i.samples = i.samples.first(i.samples.size() - 1); }},
      {"no samples", [](PdfImage& i) { i.samples = {}; }},
      {"width 0", [](PdfImage& i) { i.width = 0; }},
      {"height 0", [](PdfImage& i) { i.height = 0; }},
      {"a row more", [](PdfImage& i) { i.height = 9; }},
      {"2^32 pixels", [](PdfImage& i) { i.width = i.height = 65536; }},
      {"a side of 2^31",
       [](PdfImage& i) {
         i.width = 0x80000000u;
         i.height = 1;
       }},
      {"3 GiB of samples", [](PdfImage& i) { i.width = i.height = 1 << 15; }},
      {"3 bits", [](PdfImage& i) { i.bitsPerComponent = 3; }},
      {"0 bits", [](PdfImage& i) { i.bitsPerComponent = 0; }},
      {"32 bits", [](PdfImage& i) { i.bitsPerComponent = 32; }},
      {"a mask of 8 bits", [](PdfImage& i) { i.imageMask = true; }},
      {"indexed, 16 bits",
       [](PdfImage& i) {
         i.space = Space::kIndexed;
         i.bitsPerComponent = 16;
       }},
      {"indexed, highest index 256",
       [](PdfImage& i) {
         i.space = Space::kIndexed;
         i.highestIndex = 256;
       }},
      {"indexed, no lookup table",
       [](PdfImage& i) {
         i.space = Space::kIndexed;
         i.lookup = {};
       }},
      {"indexed on indexed",
       [](PdfImage& i) {
         i.space = Space::kIndexed;
         i.base = Space::kIndexed;
       }},
  };
  const Bytes lookup = Noise(3 * 256, 2);
  PdfImage whole = ImageOf(Space::kRgb, 8, 8, 8, samples);
  whole.lookup = View(lookup);
  whole.highestIndex = 255;
  ASSERT_TRUE(CheckedPng(PngFromPdfImage(whole), 8, 8));
  PdfImage asIndexed = whole;
  asIndexed.space = Space::kIndexed;
  ASSERT_TRUE(CheckedPng(PngFromPdfImage(asIndexed), 8, 8));
  for (const Case& c : cases) {
    PdfImage image = whole;
    c.change(image);
    EXPECT_FALSE(PngFromPdfImage(image)) << c.name;
  }
}

TEST(PngFromPdfImage, TakesADecodeArrayItCannotUseAsTheDefault) {
  const Bytes samples = Noise(3 * 5 * 4, 8);
  PdfImage image = ImageOf(Space::kRgb, 8, 5, 4, samples);
  const auto plain = PngFromPdfImage(image);
  ASSERT_TRUE(plain);
  const double inf = std::numeric_limits<double>::infinity();
  for (const auto& decode :
       std::vector<std::vector<double>>{{1, 0},                    // not one pair per component
                                        {0, 1, 0, 1, 0, 1, 0, 1},  // too many
                                        {1, 0, 1, 0, std::nan(""), 0},  // not a number
                                        {1, 0, 1, 0, 1, inf}}) {        // not finite
    image.decode = decode;
    const auto got = PngFromPdfImage(image);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->bytes, plain->bytes);
  }
  // Finite but huge: their differences overflow, and still give whole pixels.
  image.decode = {-1e308, 1e308, 1e308, -1e308, 0, 1};
  EXPECT_TRUE(CheckedPng(PngFromPdfImage(image), 5, 4));
}

// Rows under PNG's filters are checked whole at once by libdeflate up to 16 MiB of them, a piece
// at a time by zlib above: both answer every case alike, given as one stream or in pieces.
TEST(PngPredictedRows, AreCheckedAlikeAtOnceAndPieceByPiece) {
  struct Size {
    std::size_t rowBytes;
    std::uint32_t rows;
  };
  for (const Size size : {Size{300, 50}, Size{4096, 4200}}) {  // 15 kB; 17.2 MB, past 16 MiB
    Bytes rows;
    for (std::uint32_t y = 0; y < size.rows; ++y)
      rows += static_cast<char>(y % 5) + Bytes(size.rowBytes, static_cast<char>('a' + y % 7));
    const Bytes whole = Deflated(rows, Wrapping::kZlib);
    Bytes badAdler = whole;
    badAdler.back() ^= 1;
    const struct Case {
      const char* name;
      Bytes stream;
      std::optional<std::size_t> length;
    } cases[] = {
        {"whole", whole, whole.size()},
        {"whole, bytes after", whole + "after", whole.size()},
        {"a row short", Deflated(rows.substr(0, rows.size() - size.rowBytes - 1), Wrapping::kZlib),
         std::nullopt},
        {"a byte more", Deflated(rows + "x", Wrapping::kZlib), std::nullopt},
        {"a filter type none of PNG's",
         Deflated(rows.substr(0, size.rowBytes + 1) + "\x05" + rows.substr(size.rowBytes + 2),
                  Wrapping::kZlib),
         std::nullopt},
        {"Adler-32 wrong", badAdler, std::nullopt},
        {"cut short", whole.substr(0, whole.size() / 2), std::nullopt},
    };
    for (const Case& c : cases) {
      const std::string what = std::string(c.name) + ", " + std::to_string(size.rows) + " rows";
      EXPECT_EQ(PngPredictedLength(View(c.stream), size.rowBytes, size.rows), c.length) << what;
      // The stream in three pieces, as a PNG's IDAT chunks give it.
      std::size_t piece = 0;
      const std::size_t third = c.stream.size() / 3;
      const StreamPieces pieces = [&, piece]() mutable -> std::optional<ByteView> {
        if (piece == 3) return std::nullopt;
        const std::size_t from = piece * third;
        const std::size_t to = ++piece == 3 ? c.stream.size() : from + third;
        return View(c.stream).subspan(from, to - from);
      };
      const RowRun run{size.rowBytes, size.rows};
      EXPECT_EQ(RowsInflateWhole(pieces, {&run, 1}), c.length.has_value()) << what;
    }
  }
}

}  // namespace
}  // namespace kartolov::deep
