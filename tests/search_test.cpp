// The three search methods, row by row, on small hand-made data.

#include <gtest/gtest.h>

#include <utility>

#include "classic/row_values.h"
#include "test_support.h"

namespace kartolov::test {
namespace {

enum Row { kBmp = 0, kCursor, kGif, kIcon, kJpeg, kPng, kWmf };

struct Slice {
  std::size_t offset;
  std::size_t length;
};

struct RowResult {
  std::vector<Bytes> pictures;  // file contents in emission order
  int pumps = 0;
};

// Runs one row of the kind table over data, as an analysis would, writing into a scratch folder.
RowResult RunRow(Row row, const Bytes& data) {
  ScratchDir out;
  AnalysisState state;
  state.FileData = View(data);
  std::error_code error;
  EXPECT_TRUE(state.Folder.Make(out.path(), "pictures", error)) << error.message();
  state.OutDir = out / "pictures";
  const PictureKind& kind = kPictureKinds[row];
  RecordingDisplay display;
  RunSearch(state, display, LoadRow(row), kind.Method);
  RowResult result;
  result.pumps = display.pumps;
  for (std::size_t i = 0; i < display.pictures.size(); ++i) {
    EXPECT_EQ(display.pictures[i], PictureName(static_cast<std::int64_t>(i + 1), kind.PicExt));
    result.pictures.push_back(ReadFile(state.OutDir / display.pictures[i]));
  }
  EXPECT_TRUE(display.failed.empty());
  return result;
}

struct Case {
  const char* name;
  Row row;
  Bytes data;
  std::vector<Slice> expected;
  int pumps;  // candidates examined
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class SearchCase : public ::testing::TestWithParam<Case> {};

TEST_P(SearchCase, EmitsExactlyTheExpectedSlices) {
  const Case& c = GetParam();
  const RowResult result = RunRow(c.row, c.data);
  ASSERT_EQ(result.pictures.size(), c.expected.size()) << c.name;
  for (std::size_t i = 0; i < c.expected.size(); ++i) {
    EXPECT_EQ(result.pictures[i], c.data.substr(c.expected[i].offset, c.expected[i].length))
        << c.name << " picture " << i;
  }
  EXPECT_EQ(result.pumps, c.pumps) << c.name;
}

// ---- GIF, JPEG, PNG: signature and trailer ----

const Bytes kGifEnd("\x00\x3B", 2);
const Bytes kJfif("\xFF\xD8\xFF\xE0\x00\x10JFIF", 10);
const Bytes kJpegEnd = "\xFF\xD9";
const Bytes kPngSig = "\x89PNG\r\n\x1A\n";
const Bytes kPngEnd = "IEND\xAE\x42\x60\x82";

Bytes Gif(const Bytes& body) { return "GIF89a" + body + kGifEnd; }
Bytes Jpeg(const Bytes& body) { return kJfif + body + kJpegEnd; }

const Bytes kTwoGifs = Gif("a" + kGifEnd + "b" + kGifEnd + "c") + Gif("d");
const Bytes kGifsWithGap = Gif("x") + "gap" + Gif("y" + kGifEnd + "z");
const Bytes kThumbnailed = kJfif + "head" + Jpeg("thumb") + "image" + kJpegEnd;

INSTANTIATE_TEST_SUITE_P(
    Trailer, SearchCase,
    ::testing::Values(
        Case{"no GIF signature", kGif, "plain text " + kGifEnd, {}, 0},
        Case{"three candidates, only the second yields",
             kGif,
             "GIF87x" + Bytes("GIF89aab") + kGifEnd + "GIF8zz",
             {{6, 10}},
             3},
        Case{"GIF 89a to the only trailer", kGif, "..GIF89a..." + kGifEnd + "..", {{2, 11}}, 1},
        Case{"GIF 87a", kGif, "GIF87a" + kGifEnd, {{0, 8}}, 1},
        Case{"upper-case A fails the version", kGif, "GIF87A" + kGifEnd, {}, 1},
        Case{"version 8a fails", kGif, "GIF88a" + kGifEnd, {}, 1},
        Case{"signature in the last five bytes", kGif, kGifEnd + "xGIF89", {}, 1},
        Case{"no trailer after the signature", kGif, kGifEnd + "GIF89a....", {}, 1},
        Case{"two GIFs back to back",
             kGif,
             kTwoGifs,
             {{0, kTwoGifs.size() - 9}, {kTwoGifs.size() - 9, 9}},
             2},
        Case{"bytes between two GIFs run into the second",
             kGif,
             kGifsWithGap,
             {{0, 21}, {12, kGifsWithGap.size() - 12}},
             2},
        Case{"a trailer just before the next signature ends there",
             kGif,
             Gif("x") + "ab" + kGifEnd + Gif("y"),
             {{0, 13}, {13, 9}},
             2},
        Case{"the last GIF ends at the last trailer",
             kGif,
             Gif("x") + "tail" + kGifEnd + "more" + kGifEnd + "end",
             {{0, 9 + 4 + 2 + 4 + 2}},
             1},
        Case{"JPEG with an embedded thumbnail",
             kJpeg,
             kThumbnailed,
             {{0, kThumbnailed.size()}, {14, 17}},
             2},
        Case{"two signatures ahead of the first marker",
             kJpeg,
             kJfif + kJfif + kJfif + kJpegEnd + kJpegEnd + kJpegEnd,
             {{0, 34}, {10, 24}, {20, 12}},
             3},
        Case{"moved end marker missing", kJpeg, kJfif + "a" + kJfif + kJpegEnd, {{11, 12}}, 2},
        Case{"two JPEGs back to back", kJpeg, Jpeg("one") + Jpeg("two"), {{0, 15}, {15, 15}}, 2},
        Case{"thumbnail without the whole signature",
             kJpeg,
             kJfif + "\xFF\xD8\xFF\xE1thumb" + kJpegEnd + "rest" + kJpegEnd,
             {{0, 21}},
             1},
        Case{"JPEG marker before the signature only", kJpeg, kJpegEnd + kJfif + "x", {}, 1},
        Case{"PNG ends at the first trailer",
             kPng,
             "xx" + kPngSig + "IHDR" + kPngEnd + kPngEnd,
             {{2, 20}},
             1},
        Case{"PNG inside a PNG is its own candidate",
             kPng,
             kPngSig + kPngSig + kPngEnd,
             {{0, 24}, {8, 16}},
             2}));

// ---- BMP and WMF: signature and length field ----

Bytes Bmp(std::uint32_t size, const Bytes& reserved = Bytes(4, '\0')) {
  return "BM" + Le32(size) + reserved;
}
Bytes Wmf(std::uint32_t words) { return "\xD7\xCD\xC6\x9A" + Bytes(24, 'w') + Le32(words); }

INSTANTIATE_TEST_SUITE_P(
    Size, SearchCase,
    ::testing::Values(
        Case{"no BMP signature", kBmp, "bm BN", {}, 0},
        Case{"BMP of 42 bytes fits", kBmp, Bmp(42) + Bytes(32, 'p'), {{0, 42}}, 1},
        Case{"BMP of 42 bytes with only 41 there", kBmp, Bmp(42) + Bytes(31, 'p'), {}, 1},
        Case{"reserved bytes not zero",
             kBmp,
             Bmp(10, Bytes("\0\0\0\1", 4)) + "BM" + Le32(10) + Bytes("\0\1\0\0", 4),
             {},
             2},
        Case{"BMP in the last nine bytes", kBmp, "xxBM" + Le32(1) + Bytes(3, '\0'), {}, 1},
        Case{"size 0", kBmp, Bmp(0), {}, 1},
        Case{"size 1 is the first byte alone", kBmp, Bmp(1), {{0, 1}}, 1},
        Case{"size reaching exactly to the end", kBmp, "ab" + Bmp(12) + "cd", {{2, 12}}, 1},
        Case{"top bit set never fits", kBmp, Bmp(0xFFFFFFFF) + Bytes(64, '\0'), {}, 1},
        Case{
            "a BMP inside a BMP", kBmp, Bmp(30) + Bmp(20) + Bytes(10, 'x'), {{0, 30}, {10, 20}}, 2},
        Case{"WMF shorter than 32 bytes", kWmf, Wmf(0).substr(0, 31), {}, 1},
        Case{"WMF of zero words is its header", kWmf, Wmf(0), {{0, 22}}, 1},
        Case{"WMF of 16 words", kWmf, Wmf(16) + Bytes(22, 'd'), {{0, 54}}, 1},
        Case{"WMF one byte short", kWmf, Wmf(16) + Bytes(21, 'd'), {}, 1},
        Case{"WMF words with the top bit set", kWmf, Wmf(0x80000000) + Bytes(64, 'd'), {}, 1},
        Case{"a WMF inside a WMF", kWmf, Wmf(21) + Wmf(5), {{0, 64}, {32, 32}}, 2}));

// ---- Icons and cursors: directory checks ----

// A directory of count entries; entry 0 gets the given width, height, planes / hotspot X and
// bits / hotspot Y; the last entry the given bytes in resource and image offset.
Bytes IconDir(char type, std::uint16_t count, std::uint8_t width, std::uint16_t x, std::uint16_t y,
              std::uint32_t bytes, std::uint32_t offset) {
  Bytes dir = Bytes("\0\0", 2) + type + '\0' + Le16(count);
  for (std::uint16_t k = 0; k < std::max<std::uint16_t>(count & 0xFF, 1); ++k) {
    Bytes entry = Bytes(1, static_cast<char>(width)) + Bytes(1, static_cast<char>(width)) + '\x10' +
                  '\0' + Le16(x) + Le16(y) + Le32(bytes) + Le32(offset);
    dir += entry;
  }
  return dir;
}
Bytes Icon(std::uint32_t bytes, std::uint32_t offset, std::uint16_t count = 1,
           std::uint8_t width = 32, std::uint16_t planes = 0) {
  return IconDir('\1', count, width, planes, 0, bytes, offset);
}
Bytes Cursor(std::uint16_t x, std::uint16_t y, std::uint32_t bytes, std::uint32_t offset) {
  return IconDir('\2', 1, 32, x, y, bytes, offset);
}

const Bytes kIconAt100 = Bytes(100, 'x') + Icon(744, 22) + Bytes(744, 'i');

INSTANTIATE_TEST_SUITE_P(
    IconDirectory, SearchCase,
    ::testing::Values(
        Case{"no icon signature", kIcon, Bytes(64, '\0'), {}, 0},
        Case{"icon at 100, 766 bytes", kIcon, kIconAt100 + "y", {{100, 766}}, 1},
        Case{"icon ending at the end of the data", kIcon, kIconAt100, {{100, 766}}, 1},
        Case{"icon one byte short", kIcon, kIconAt100.substr(0, 865), {}, 1},
        Case{"icon with one colour plane", kIcon, Icon(30, 22, 1, 32, 1) + Bytes(30, 'i'), {}, 1},
        Case{"cursor with hotspot x 1",
             kCursor,
             Cursor(1, 0, 30, 22) + Bytes(30, 'c'),
             {{0, 52}},
             1},
        Case{"cursor with hotspot 16, 16",
             kCursor,
             Cursor(16, 16, 30, 22) + Bytes(30, 'c'),
             {{0, 52}},
             1},
        Case{"cursor with hotspot x 300", kCursor, Cursor(300, 0, 30, 22) + Bytes(30, 'c'), {}, 1},
        Case{"image count 0", kIcon, Icon(10, 22, 0) + Bytes(40, 'i'), {}, 1},
        Case{"image count 4", kIcon, Icon(10, 70, 4) + Bytes(40, 'i'), {{0, 80}}, 1},
        Case{"image count 5", kIcon, Icon(10, 86, 5) + Bytes(40, 'i'), {}, 1},
        Case{"image count high byte set", kIcon, Icon(10, 22, 0x101) + Bytes(40, 'i'), {}, 1},
        Case{"width 0 means 256: skipped", kIcon, Icon(10, 22, 1, 0) + Bytes(40, 'i'), {}, 1},
        Case{"directory one byte past the end", kIcon, Icon(0, 0x1000, 2).substr(0, 37), {}, 1},
        Case{"directory ending at the end", kIcon, Icon(0, 38, 2), {{0, 38}}, 1},
        Case{"empty picture", kIcon, Icon(0, 0), {}, 1},
        // Its size field 01 00 00 00 behind a zero hotspot makes a second, failing candidate.
        Case{"one byte, shorter than its directory", kIcon, Icon(1, 0), {{0, 1}}, 2},
        Case{"image offset with the top bit set",
             kIcon,
             Icon(8, 0x80000000) + Bytes(64, 'i'),
             {},
             1},
        Case{"an icon inside an icon's image",
             kIcon,
             Icon(60, 22) + Icon(10, 22) + Bytes(60, 'i'),
             {{0, 82}, {22, 32}},
             2},
        Case{"the next search starts four bytes on",
             kIcon,
             Bytes("\0\0\1\0\0\1\0", 7) + Bytes(20, '\x7F'),
             {},
             1},
        Case{"signature within the last 13 bytes",
             kIcon,
             Bytes("\0\0\1\0\1\0\x20\x20\x10\0\0\0\0", 13),
             {},
             1}));

}  // namespace
}  // namespace kartolov::test
