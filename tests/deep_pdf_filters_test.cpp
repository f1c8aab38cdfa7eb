// The PDF reader's filters: each coding undone alone and in chains, the PNG and TIFF predictors,
// the output limit every stage counts against, and what each says of data it cannot undo.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "deep/containers/pdf/pdf_filters.h"
#include "pdf_test_support.h"

namespace kartolov::deep {
namespace {

using namespace pdf_test;

// The default limit is 1 GiB, far above any output in these tests, so a case is cut only where it
// passes a limit of its own.
PdfDecoded Decode(const Bytes& in, std::vector<PdfFilterStage> stages,
                  std::size_t limit = std::size_t{1} << 30) {
  return DecodePdfFilters(View(in), stages, limit);
}

PdfFilterStage Stage(PdfFilter filter, PdfFilterParams params = {}) { return {filter, params}; }

TEST(PdfFilters, UndoEachCodingAndChainsOfThem) {
  const Bytes data = Varied(20000);
  const PdfFilterStage flate = Stage(PdfFilter::kFlate), hex = Stage(PdfFilter::kAsciiHex),
                       a85 = Stage(PdfFilter::kAscii85), rl = Stage(PdfFilter::kRunLength);
  // With an early change of 0 the LZW code grows one bit longer one entry later than usual. Coder
  // and decoder must agree on this, or every code after the first change of length is misread.
  PdfFilterParams late;
  late.earlyChange = 0;
  // In the hex case blanks are skipped, "4>" is filled up to 40, which is "@", and what follows
  // ">" is ignored. In the ascii85 case z stands for four zero bytes, and a last group of three
  // characters gives two bytes, "ab". The 300 equal bytes exceed the 128 that one run length code
  // can repeat, so several runs are needed.
  struct Case {
    const char* name;
    Bytes coded;
    // The stages stand in the order of undoing, the outermost coding first, which is the reverse
    // of the order in which the nested calls applied them.
    std::vector<PdfFilterStage> stages;
    Bytes expected;
  } cases[] = {
      {"flate", Deflated(data, Wrapping::kZlib), {flate}, data},
      {"flate without its zlib header", Deflated(data, Wrapping::kRaw), {flate}, data},
      {"hex", Hex(data), {hex}, data},
      {"hex, odd digit and blanks", "4 1\n42\t4>ignored", {hex}, "AB@"},
      {"ascii85", Ascii85(data), {a85}, data},
      {"ascii85 as the standard's example", "9jqo^BlbD-~>", {a85}, "Man is d"},
      {"ascii85 z and a short group", "z@:B~>", {a85}, "\0\0\0\0ab"s},
      {"run length", RunLength(data + Bytes(300, 'r')), {rl}, data + Bytes(300, 'r')},
      {"lzw as the standard's example",
       "\x80\x0B\x60\x50\x22\x0C\x0C\x85\x01",
       {Stage(PdfFilter::kLzw)},
       "-----A---B"},
      {"lzw, codes to 12 bits and cleared", Lzw(data, 1), {Stage(PdfFilter::kLzw)}, data},
      {"lzw without early change", Lzw(data, 0), {Stage(PdfFilter::kLzw, late)}, data},
      {"ascii85 of flate", Ascii85(Deflated(data, Wrapping::kZlib)), {a85, flate}, data},
      {"hex of run length of lzw",
       Hex(RunLength(Lzw(data, 1))),
       {hex, rl, Stage(PdfFilter::kLzw)},
       data},
  };
  for (const Case& c : cases) {
    const PdfDecoded got = Decode(c.coded, c.stages);
    EXPECT_FALSE(got.cut) << c.name;
    EXPECT_FALSE(got.broken) << c.name;
    EXPECT_EQ(Text(got.bytes), c.expected) << c.name;
  }
}

TEST(PdfFilters, UndoPngAndTiffPredictors) {
  // 3 colours of 8 bits, 7 columns: 21 bytes a row, the last row cut short.
  const Bytes samples = Varied(21 * 9 + 10, 3);
  PdfFilterParams png;
  png.predictor = 12;  // any of 10-15: each row names its own filter
  png.colors = 3;
  png.columns = 7;
  // The copy takes over the 3 colours and 7 columns, so both predictors work on rows of 21 bytes.
  PdfFilterParams tiff = png;
  tiff.predictor = 2;
  PdfFilterParams wide = png;  // 16-bit samples: PNG's pixel is 6 bytes
  wide.bitsPerComponent = 16;
  wide.columns = 3;
  PdfFilterParams bits = png;  // 4-bit samples, 1 colour, 10 columns: 5 bytes a row
  bits.colors = 1;
  bits.bitsPerComponent = 4;
  bits.columns = 10;
  struct Case {
    const char* name;
    Bytes coded;
    PdfFilter filter;
    PdfFilterParams params;
  } cases[] = {
      {"png over flate", Deflated(PngPredicted(samples, 21, 3), Wrapping::kZlib), PdfFilter::kFlate,
       png},
      {"png over lzw", Lzw(PngPredicted(samples, 21, 3), 1), PdfFilter::kLzw, png},
      {"png of 16-bit samples", Deflated(PngPredicted(samples, 18, 6), Wrapping::kZlib),
       PdfFilter::kFlate, wide},
      {"png of 4-bit samples", Deflated(PngPredicted(samples, 5, 1), Wrapping::kZlib),
       PdfFilter::kFlate, bits},
      {"tiff over flate", Deflated(TiffPredicted(samples, 21, 3), Wrapping::kZlib),
       PdfFilter::kFlate, tiff},
  };
  for (const Case& c : cases) {
    const PdfDecoded got = Decode(c.coded, {Stage(c.filter, c.params)});
    EXPECT_FALSE(got.broken) << c.name;
    EXPECT_EQ(Text(got.bytes), samples) << c.name;
  }
  // TIFF differencing of 16-bit and of 2-bit samples, by hand.
  PdfFilterParams tiff16 = tiff;
  // Samples are added as whole 16-bit numbers: 0x0102 + 3 is 0x0105, and adding 0xFFFF wraps round
  // to 0x0104. Adding byte by byte without the carry would give 0x0004 for the last one.
  tiff16.colors = 1;
  tiff16.bitsPerComponent = 16;
  tiff16.columns = 3;
  EXPECT_EQ(Text(Decode(Deflated("\x01\x02\x00\x03\xFF\xFF"s, Wrapping::kZlib),
                        {Stage(PdfFilter::kFlate, tiff16)})
                     .bytes),
            "\x01\x02\x01\x05\x01\x04"s);
  PdfFilterParams tiff2 = tiff16;
  tiff2.bitsPerComponent = 2;
  tiff2.columns = 4;  // differences 1, 1, 3, 2 give 1, 2, 1 (5 mod 4), 3
  // Four samples share a byte, the first in the highest bits: 0x5E is 01 01 11 10, and the sums 01
  // 10 01 11 make 0x67.
  EXPECT_EQ(
      Text(Decode(Deflated("\x5E"s, Wrapping::kZlib), {Stage(PdfFilter::kFlate, tiff2)}).bytes),
      "\x67"s);
}

TEST(PdfFilters, StopAtTheLimitAndSayWhatBroke) {
  const Bytes bomb(1 << 20, '\0');
  // One MiB of zeros packs very small. The decoder has to stop at 1000 bytes of output, keep
  // exactly those, and call the result cut.
  const PdfDecoded cut = Decode(Deflated(bomb, Wrapping::kZlib), {Stage(PdfFilter::kFlate)}, 1000);
  EXPECT_TRUE(cut.cut);
  EXPECT_EQ(cut.bytes.size(), 1000u);
  // The other coders have to stop by themselves in the same way. For hex 5000 bytes are enough, as
  // that is already past the limit.
  for (const PdfFilter filter : {PdfFilter::kAsciiHex, PdfFilter::kRunLength, PdfFilter::kLzw}) {
    const Bytes coded = filter == PdfFilter::kAsciiHex    ? Hex(bomb.substr(0, 5000))
                        : filter == PdfFilter::kRunLength ? RunLength(bomb)
                                                          : Lzw(bomb, 1);
    const PdfDecoded got = Decode(coded, {Stage(filter)}, 1000);
    EXPECT_TRUE(got.cut) << static_cast<int>(filter);
    EXPECT_EQ(got.bytes.size(), 1000u) << static_cast<int>(filter);
  }
  // Filling the limit to the last byte is no cut; only output that would go beyond it is.
  EXPECT_FALSE(Decode(Hex("abc"), {Stage(PdfFilter::kAsciiHex)}, 3).cut) << "exactly the limit";
  const Bytes packed = Deflated(Varied(5000), Wrapping::kZlib);
  PdfFilterParams badRows;
  badRows.predictor = 12;
  badRows.columns = 4;
  // Half of the deflated bytes end in the middle of the data. What was inflated up to there is
  // kept, and it must be a true beginning of the original.
  const PdfDecoded flateCut =
      Decode(packed.substr(0, packed.size() / 2), {Stage(PdfFilter::kFlate)});
  EXPECT_TRUE(flateCut.broken);
  EXPECT_FALSE(flateCut.bytes.empty());
  EXPECT_EQ(Text(flateCut.bytes), Varied(5000).substr(0, flateCut.bytes.size()));
  struct Case {
    const char* name;
    Bytes coded;
    PdfFilterStage stage;
    // The kept bytes are those decoded before the fault. The three nine-bit LZW codes are 256, 45
    // and 511: clear, "-", and one far beyond the table. The ascii85 group is one more than the
    // largest 32-bit value. The run length byte 5 announces six bytes, of which two are there. The
    // bad row filter loses even the good row before it.
    Bytes kept;
  } broken[] = {
      {"hex with a letter past f", "4142G4", Stage(PdfFilter::kAsciiHex), "AB"},
      {"ascii85 with a byte past u", "9jqo^v", Stage(PdfFilter::kAscii85), "Man "},
      {"ascii85 group over 2^32", "s8W-\"~>", Stage(PdfFilter::kAscii85), ""},
      {"lzw code past the table", "\x80\x0B\x7F\xF0", Stage(PdfFilter::kLzw), "-"},
      {"run length cut short",
       "\x05"
       "ab",
       Stage(PdfFilter::kRunLength), "ab"},
      {"png row filter 7",
       Deflated("\x00"s + "abcd\x07"
                          "efgh"s,
                Wrapping::kZlib),
       Stage(PdfFilter::kFlate, badRows), ""},
  };
  // Some literals above are split because a hex escape takes in every hex digit after it: written
  // in one piece, "\x05" and "ab" would be a single character.
  for (const Case& c : broken) {
    const PdfDecoded got = Decode(c.coded, {c.stage});
    EXPECT_TRUE(got.broken) << c.name;
    EXPECT_EQ(Text(got.bytes), c.kept) << c.name;
  }
}

TEST(PdfFilters, CountEveryStagesOutputAgainstTheLimit) {
  // Run length decodes FF FF to FF FF: every stage gives the whole stream again.
  const Bytes coded = Deflated(Bytes(1 << 20, '\xFF'), Wrapping::kZlib);
  // A run length byte of 255 repeats the next byte 257 - 255 = 2 times, so each pair FF FF gives
  // itself back and the size stays at 1 MiB through each stage.
  const PdfFilterStage flate = Stage(PdfFilter::kFlate), rl = Stage(PdfFilter::kRunLength);
  const PdfDecoded whole = Decode(coded, {flate, rl, rl}, std::size_t{3} << 20);
  EXPECT_FALSE(whole.cut);
  EXPECT_EQ(whole.bytes.size(), std::size_t{1} << 20);
  EXPECT_EQ(whole.decoded, std::size_t{3} << 20) << "exactly the limit";
  // Three stages use up 3 MiB, which leaves 1000 bytes for the fourth. The bytes returned are that
  // last stage's, while the decoded count still covers all four.
  const PdfDecoded cut = Decode(coded, {flate, rl, rl, rl}, (std::size_t{3} << 20) + 1000);
  EXPECT_TRUE(cut.cut);
  EXPECT_EQ(cut.bytes.size(), 1000u);
  EXPECT_EQ(cut.decoded, (std::size_t{3} << 20) + 1000);
}

TEST(PdfFilters, KnowFullAndAbbreviatedNames) {
  EXPECT_EQ(PdfFilterNamed("FlateDecode"), PdfFilter::kFlate);
  EXPECT_EQ(PdfFilterNamed("A85"), PdfFilter::kAscii85);
  EXPECT_EQ(PdfFilterNamed("DCT"), PdfFilter::kDct);
  EXPECT_EQ(PdfFilterNamed("JPXDecode"), PdfFilter::kJpx);
  // Names are matched by case and in full, so "flatedecode" is unknown. Real PDF filters that are
  // not undone here get the same answer as an empty name.
  for (const char* name : {"JBIG2Decode", "CCITTFaxDecode", "Crypt", "flatedecode", ""})
    EXPECT_EQ(PdfFilterNamed(name), PdfFilter::kUnreadable) << name;
}

}  // namespace
}  // namespace kartolov::deep
