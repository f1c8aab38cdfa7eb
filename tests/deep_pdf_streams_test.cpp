// What the PDF reader hands over from a document's streams: each decoded through its own chain
// of filters within the allowance, JPEG and JPEG 2000 pictures, images described for the PNG
// maker, and the inline images of content streams.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "analysis.h"
#include "deep/containers/pdf/pdf_inline.h"
#include "deep/kinds/png.h"
#include "pdf_test_support.h"

namespace kartolov::deep {
namespace {

using namespace pdf_test;

// Builds small PDFs in memory, runs the reader over them and compares what the recording sink and
// image maker were given with the bytes that went in. Decoded data ends in `streams`, JPEG and
// JPEG 2000 data in `pictures` with a matching entry in `rebuilt`, and image samples in `images`;
// what could not be read is named in `unread`, and `decoded` counts the bytes spent. Tests that
// expect PNGs among the pictures set `png`, the maker's answer, before ReadInto. The last test
// runs whole analyses on a file instead and compares the pictures written.
TEST(PdfReader, GivesEachStageItsOwnParameters) {
  const Bytes rows = Varied(4 * 6, 4);
  // The null keeps the place of /ASCIIHexDecode, so the predictor goes to the inflating stage. The
  // same 24 bytes serve both streams: six rows of 4 for the PNG predictor, and four rows of 6 (3
  // columns of 2 colours) for the TIFF one.
  const Bytes objects = StreamObj(4,
                                  " /Filter [/ASCIIHexDecode /FlateDecode]"
                                  " /DecodeParms [null << /Predictor 12 /Columns 4 >>]",
                                  Hex(Deflated(PngPredicted(rows, 4, 1), Wrapping::kZlib))) +
                        Obj(6, "<< /Predictor 2 /Colors 2 /Columns 3 >>") +
                        StreamObj(5, " /Filter /FlateDecode /DecodeParms 6 0 R",
                                  Deflated(TiffPredicted(rows, 6, 2), Wrapping::kZlib));
  const auto run = Read(Pdf(objects));
  ASSERT_EQ(run->sink.streams.size(), 2u);
  EXPECT_EQ(run->sink.streams[0].bytes, rows);
  EXPECT_EQ(run->sink.streams[1].bytes, rows) << "parameters through a reference";
}

// The s suffix keeps the literal's full length; without it the string would end at its first byte,
// a zero.
const Bytes kJp2 = "\x00\x00\x00\x0C\x6A\x50\x20\x20\x0D\x0A\x87\x0A rest of the file"s;
const Bytes kJ2k = "\xFF\x4F\xFF\x51 code stream"s;

TEST(PdfReader, GivesJpeg2000StreamsAsPicturesCarryingWhatLiesAsItIs) {
  // All four name the same filter, so the first bytes of the data must decide between .jp2, .j2k
  // and nothing. Object 7 has neither beginning and is dropped: it comes out neither as a picture
  // nor as a stream to search.
  const Bytes objects =
      StreamObj(4, " /Subtype /Image /Width 30 /Height 20 /Filter /JPXDecode", kJp2) +
      StreamObj(5, " /Filter [/JPXDecode]", kJ2k) +
      StreamObj(6, " /Filter [/AHx /JPXDecode]", Hex(kJ2k)) +
      StreamObj(7, " /Filter /JPXDecode", "no signature");
  const Bytes pdf = Pdf(objects);
  const auto run = Read(pdf);
  ASSERT_EQ(Steps(run->sink.pictures), (StepList{"pdf:obj 4", "pdf:obj 5", "pdf:obj 6"}));
  EXPECT_EQ(run->sink.pictures[0].bytes, kJp2);
  EXPECT_STREQ(run->sink.rebuilt[0].ext, ".jp2");
  // The text after the signature holds no picture header, so 30 x 20 can only come from the
  // dictionary.
  EXPECT_EQ(run->sink.rebuilt[0].width, 30u);
  EXPECT_EQ(run->sink.rebuilt[0].height, 20u);
  ASSERT_EQ(run->sink.rebuilt[0].carried.size(), 1u);
  // `carried` tells which range of the file the picture was taken from, here the stream's data
  // from its first byte to its last.
  EXPECT_EQ(run->sink.rebuilt[0].carried[0].start, pdf.find(kJp2));
  EXPECT_EQ(run->sink.rebuilt[0].carried[0].length, kJp2.size());
  EXPECT_STREQ(run->sink.rebuilt[1].ext, ".j2k");
  // Object 6 holds the same picture, but in hex, so this search can only land on the data of
  // object 5.
  EXPECT_EQ(run->sink.rebuilt[1].carried[0].start, pdf.find(kJ2k));
  EXPECT_EQ(run->sink.pictures[2].bytes, kJ2k);
  EXPECT_TRUE(run->sink.rebuilt[2].carried.empty()) << "decoded: it lies nowhere in the data";
  EXPECT_TRUE(run->sink.streams.empty());
}

TEST(PdfReader, GivesJpegsBehindOtherFiltersAndLeavesThoseLyingAsTheyAre) {
  // Object 4 needs no decoding and is given neither as a picture nor as a stream. Object 5 has
  // bytes after the JPEG's end, which must be cut off. Object 6 inflates to the first 40 bytes of
  // a JPEG, with no end to find.
  const Bytes objects =
      StreamObj(4, " /Subtype /Image /Filter /DCTDecode", Jpeg()) +
      StreamObj(5, " /Subtype /Image /Filter [/A85 /DCT]", Ascii85(Jpeg() + "tail")) +
      StreamObj(6, " /Filter [/FlateDecode /DCTDecode]",
                Deflated(Jpeg().substr(0, 40), Wrapping::kZlib));
  const auto run = Read(Pdf(objects));
  ASSERT_EQ(Steps(run->sink.pictures), StepList{"pdf:obj 5"});
  EXPECT_EQ(run->sink.pictures[0].bytes, Jpeg()) << "to the end of its EOI";
  EXPECT_STREQ(run->sink.rebuilt[0].ext, ".jpg");
  // Object 5 names no /Width or /Height, so the size is read from the JPEG itself.
  EXPECT_EQ(run->sink.rebuilt[0].width, 5u);
  EXPECT_EQ(run->sink.rebuilt[0].height, 3u);
  ASSERT_EQ(Steps(run->sink.streams), StepList{"pdf:obj 6"}) << "no whole JPEG: searched instead";
  EXPECT_EQ(run->sink.streams[0].bytes, Jpeg().substr(0, 40));
}

TEST(PdfReader, SaysWhichFiltersItCannotUndo) {
  for (const char* filter : {"/JBIG2Decode", "/CCITTFaxDecode", "[/Crypt /FlateDecode]",
                             "/NoSuchFilter", "[/DCTDecode /FlateDecode]", "42"}) {
    const auto run =
        Read(Pdf(StreamObj(4, " /Filter "s + filter, Deflated("data", Wrapping::kZlib))));
    EXPECT_EQ(run->sink.unread, std::multiset<Unread>{Unread::kFilter}) << filter;
    EXPECT_TRUE(run->sink.streams.empty()) << filter;
    // A chain is judged whole before its first stage runs: even those with /FlateDecode in them
    // cost nothing. /DCTDecode is refused here because another filter follows it.
    EXPECT_EQ(run->sink.decoded, 0u) << filter;
  }
}

TEST(PdfReader, DescribesImageSamplesInEachColourSpace) {
  const Bytes rgb = Varied(2 * 3 * 3, 5);
  const Bytes cmyk = Varied(2 * 2 * 4, 6);
  // Four entries of 3 bytes, for the indices 0 to 3 of object 6.
  const Bytes palette = Varied(3 * 4, 7);
  // Rows are padded to whole bytes. Object 6 has 5 samples of 2 bits, 10 bits in 2 bytes: 1B holds
  // 0, 1, 2, 3 and the top of 40 holds 1. The mask of object 8 is 9 bits wide, so each of its 2
  // rows takes 2 bytes. Object 5 gets its colour space from /N 4 in the profile's dictionary, as
  // the profile's data is mere text.
  const Bytes objects =
      StreamObj(4,
                " /Subtype /Image /Width 2 /Height 3 /BitsPerComponent 8"
                " /ColorSpace /DeviceRGB /Filter /FlateDecode",
                Deflated(rgb, Wrapping::kZlib)) +
      StreamObj(5,
                " /Subtype /Image /Width 2 /Height 2 /BitsPerComponent 8"
                " /ColorSpace [/ICCBased 20 0 R] /Filter /RunLengthDecode",
                RunLength(cmyk)) +
      StreamObj(20, " /N 4 /Filter /FlateDecode", Deflated("profile", Wrapping::kZlib)) +
      StreamObj(6,
                " /Subtype /Image /Width 5 /Height 1 /BitsPerComponent 2"
                " /ColorSpace [/Indexed /DeviceRGB 3 <" +
                    Hex(palette) + "]",
                "\x1B\x40"s) +
      StreamObj(7,
                " /Subtype /Image /Width 4 /Height 1 /BitsPerComponent 4"
                " /ColorSpace [/Indexed [/CalGray << >>] 2 21 0 R]",
                "\x01\x20"s) +
      StreamObj(21, " /Filter /ASCIIHexDecode", Hex("\x00\x80\xFF and more than 3 entries"s)) +
      StreamObj(8, " /Subtype /Image /Width 9 /Height 2 /ImageMask true /Decode [1 0]",
                "\xFF\x80\x00\x00"s) +
      StreamObj(9,
                " /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8"
                " /ColorSpace [/Separation /Spot /DeviceCMYK 10 0 R]",
                "\x80"s) +
      StreamObj(10, " /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /Lab",
                "\x80"s);
  const auto run = Read(Pdf(objects));
  // The images come in the order of their objects in the file, so `a` to `e` below are objects 4
  // to 8; 9 and 10 give none.
  ASSERT_EQ(run->images.size(), 5u) << "Separation and Lab are not guessed";
  const SeenImage& a = run->images[0];
  EXPECT_EQ(a.image.width, 2u);
  EXPECT_EQ(a.image.height, 3u);
  EXPECT_EQ(a.image.space, PdfImage::Space::kRgb);
  EXPECT_EQ(a.samples, rgb);
  EXPECT_TRUE(a.pngPredicted.empty());
  const SeenImage& b = run->images[1];
  EXPECT_EQ(b.image.space, PdfImage::Space::kCmyk);
  EXPECT_EQ(b.samples, cmyk);
  const SeenImage& c = run->images[2];
  EXPECT_EQ(c.image.space, PdfImage::Space::kIndexed);
  EXPECT_EQ(c.image.base, PdfImage::Space::kRgb);
  EXPECT_EQ(c.image.highestIndex, 3u);
  EXPECT_EQ(c.image.bitsPerComponent, 2u);
  EXPECT_EQ(c.lookup, palette);
  EXPECT_EQ(c.samples, "\x1B\x40"s) << "lying as they are";
  const SeenImage& d = run->images[3];
  EXPECT_EQ(d.image.base, PdfImage::Space::kGray);
  // The highest index is 2 and the base is gray with one byte an entry, so 3 bytes are wanted and
  // the text after them is dropped.
  EXPECT_EQ(d.lookup, "\x00\x80\xFF"s) << "the lookup stream decoded, to its 3 entries";
  const SeenImage& e = run->images[4];
  EXPECT_TRUE(e.image.imageMask);
  // The dictionary gives no /BitsPerComponent; a mask has one bit a sample by definition.
  EXPECT_EQ(e.image.bitsPerComponent, 1u);
  EXPECT_EQ(e.image.decode, (std::vector<double>{1, 0}));
  EXPECT_EQ(e.samples, "\xFF\x80\x00\x00"s);
  // The profile and the lookup stream are streams like any other.
  EXPECT_EQ(Steps(run->sink.streams), (StepList{"pdf:obj 20", "pdf:obj 21"}));
}

TEST(PdfReader, LeavesPngPredictedRowsDeflatedForThePng) {
  const Bytes gray = Varied(6 * 4, 8);
  const Bytes rows = Deflated(PngPredicted(gray, 6, 1), Wrapping::kZlib);
  // These agree with the image's own width, colours and bits. That is the condition for passing
  // the deflated rows on untouched, since a PNG stores its rows in the same form.
  const Bytes parms = " /DecodeParms << /Predictor 15 /Columns 6 /Colors 1 /BitsPerComponent 8 >>";
  const Bytes image =
      " /Subtype /Image /Width 6 /Height 4 /BitsPerComponent 8 /ColorSpace /DeviceGray"
      " /SMask 5 0 R /Filter /FlateDecode";
  const Bytes objects =
      StreamObj(4, image + parms, rows) +
      // The soft mask: an image of its own. Its predictor rows are 3 wide: not its width.
      StreamObj(5,
                " /Subtype /Image /Width 6 /Height 2 /BitsPerComponent 8"
                " /ColorSpace /DeviceGray /Filter /FlateDecode"
                " /DecodeParms << /Predictor 12 /Columns 3 >>",
                Deflated(PngPredicted(gray.substr(0, 12), 3, 1), Wrapping::kZlib));
  const Bytes pdf = Pdf(objects);
  const auto run = std::make_unique<Reading>();
  run->png = TinyPng();
  ReadInto(*run, pdf);
  // The images whose rows go into their PNGs as they lie are made last, together.
  ASSERT_EQ(run->images.size(), 2u);
  // This is the mask, object 5, though it comes second in the file: it is made at once, while
  // object 4 waits for the end.
  EXPECT_TRUE(run->images[0].pngPredicted.empty());
  EXPECT_EQ(run->images[0].samples, gray.substr(0, 12));
  EXPECT_EQ(run->images[1].pngPredicted, rows);
  EXPECT_TRUE(run->images[1].samples.empty());
  // The mask's 12 samples in predictor rows of 3, each after its filter byte, as inflated.
  EXPECT_EQ(run->sink.decoded, 16u) << "the predicted rows were never inflated here";
  ASSERT_EQ(Steps(run->sink.pictures), (StepList{"pdf:obj 5", "pdf:obj 4"}));
  // The maker answers with the same tiny PNG whatever it is asked for, so this shows that its
  // answer is handed on unchanged.
  EXPECT_EQ(run->sink.pictures[1].bytes, TinyPng());
  EXPECT_TRUE(run->sink.rebuilt[0].carried.empty());
  ASSERT_EQ(run->sink.rebuilt[1].carried.size(), 1u);
  // The PNG of object 4 holds the deflated rows as they lie in the file, and so carries their
  // range; the mask's rows were decoded, and it carries none.
  EXPECT_EQ(run->sink.rebuilt[1].carried[0].start, pdf.find(rows));
}

TEST(PdfReader, KeepsThePaletteOfAnImageMadeAfterItsObjectIsRead) {
  // Predicted images are made last, when the objects their lookup strings lay in are gone.
  const Bytes palette = "\x10\x20\x30\x40\x50\x60"s;
  const Bytes rows = Deflated(PngPredicted("\x01\x00"s, 2, 1), Wrapping::kZlib);
  // Object 5 gives the reader something to parse between finding the image and making it. The
  // lookup must therefore be kept apart from the parsed object 4 until then.
  const Bytes objects =
      StreamObj(4,
                " /Subtype /Image /Width 2 /Height 1 /BitsPerComponent 8"
                " /ColorSpace [/Indexed /DeviceRGB 1 <" +
                    Hex(palette) +
                    "] /Filter /FlateDecode"
                    " /DecodeParms << /Predictor 15 /Columns 2 /Colors 1 /BitsPerComponent 8 >>",
                rows) +
      StreamObj(5, "", "filler to read after the image");
  const auto run = std::make_unique<Reading>();
  run->png = TinyPng();
  ReadInto(*run, Pdf(objects));
  ASSERT_EQ(run->images.size(), 1u);
  EXPECT_EQ(run->images[0].pngPredicted, rows);
  EXPECT_EQ(run->images[0].lookup, palette);
}

TEST(PdfReader, HandsOnlyWholePngsOver) {
  const Bytes objects = StreamObj(4,
                                  " /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8"
                                  " /ColorSpace /DeviceGray",
                                  "\x7F"s);
  const auto run = std::make_unique<Reading>();
  // One byte short of a whole PNG. The maker is still asked, so the image is recorded below, but
  // its answer must not reach the sink.
  run->png = TinyPng().substr(0, TinyPng().size() - 1);
  ReadInto(*run, Pdf(objects));
  EXPECT_EQ(run->images.size(), 1u);
  EXPECT_TRUE(run->sink.pictures.empty());
}

TEST(PdfReader, DescribesInlineImagesOfContentStreams) {
  // The first image takes 2 x 2 x 1 = 4 bytes, the last two of which spell EI, so its end must
  // come from its size. The second is 9 bytes once out of hex, 3 pixels of 3 colours. The last
  // one's colour space cannot be resolved here, which leaves four images from this stream and one
  // from object 5.
  const Bytes content =
      "q 2 0 0 2 0 0 cm BI /W 2 /H 2 /CS /G /BPC 8 ID \x01\x02\x45\x49 EI Q\n"  // "EI" in it
      "BI /W 3 /H 1 /CS /RGB /BPC 8 /F /AHx ID " +
      Hex("abcdefghi") +
      " EI\n"
      "BI /W 8 /H 1 /IM true /D [1 0] ID \xAA EI\n"
      "BI /W 1 /H 1 /CS [/I /G 1 <00FF>] /BPC 1 ID \x80 EI\n"
      "BI /W 1 /H 1 /CS /Cs7 /BPC 8 ID \x80 EI";  // a named colour space: resources, not read
  const Bytes objects = StreamObj(4, " /Filter /FlateDecode", Deflated(content, Wrapping::kZlib)) +
                        StreamObj(5, "", "BI /W 1 /H 1 /CS /G /BPC 8 ID \x33 EI");
  const auto run = Read(Pdf(objects));
  ASSERT_EQ(run->images.size(), 5u);
  EXPECT_EQ(run->images[0].samples, "\x01\x02\x45\x49"s);
  EXPECT_EQ(run->images[0].image.space, PdfImage::Space::kGray);
  EXPECT_EQ(run->images[1].samples, "abcdefghi");
  EXPECT_EQ(run->images[1].image.space, PdfImage::Space::kRgb);
  EXPECT_TRUE(run->images[2].image.imageMask);
  EXPECT_EQ(run->images[2].image.decode, (std::vector<double>{1, 0}));
  EXPECT_EQ(run->images[2].samples, "\xAA"s);
  EXPECT_EQ(run->images[3].image.space, PdfImage::Space::kIndexed);
  EXPECT_EQ(run->images[3].lookup, "\x00\xFF"s);
  EXPECT_EQ(run->images[4].samples, "\x33"s) << "from a content stream lying as it is";
  // Object 5 has no filter, so it is searched for inline images but not handed over as a decoded
  // stream.
  EXPECT_EQ(Steps(run->sink.streams), StepList{"pdf:obj 4"});
}

TEST(PdfReader, StepsOfInlineImagesNameTheirContentStream) {
  const auto run = std::make_unique<Reading>();
  run->png = TinyPng();
  ReadInto(*run, Pdf(StreamObj(4, "",
                               "BI /W 1 /H 1 /CS /G /BPC 8 ID \x01 EI BI /W 1 /H 1 /CS /G"
                               " /BPC 8 ID \x02 EI")));
  // The number counts from 1 within the content stream, which keeps the steps of two images in one
  // object apart.
  EXPECT_EQ(Steps(run->sink.pictures), (StepList{"pdf:obj 4 inline 1", "pdf:obj 4 inline 2"}));
}

TEST(PdfReader, KeepsEveryStreamWithinTheAllowance) {
  const Bytes bomb(4 << 20, 'a');
  const Bytes pdf = Pdf(StreamObj(4, " /Filter /FlateDecode", Deflated(bomb, Wrapping::kZlib)) +
                        StreamObj(5, " /Filter /AHx", Hex("after the bomb")));
  // The bomb inflates to 4 MiB but may use 1 MiB: what fits is still handed over and the stream is
  // noted as cut. Nothing is left for object 5, which is noted as not read for want of allowance.
  const auto cut = Read(pdf, 1 << 20);
  ASSERT_EQ(cut->sink.streams.size(), 1u);
  EXPECT_EQ(cut->sink.streams[0].bytes.size(), std::size_t{1} << 20);
  EXPECT_EQ(cut->sink.unread, (std::multiset<Unread>{Unread::kStreamCut, Unread::kBudgetSpent}));
  EXPECT_EQ(cut->sink.decoded, std::size_t{1} << 20);
  // With room for both, both whole.
  const auto whole = Read(pdf, (4 << 20) + 14);
  EXPECT_EQ(whole->sink.streams.size(), 2u);
  EXPECT_TRUE(whole->sink.unread.empty());
}

// The coding of each named filter, undone by the reader in the order named; "/DCT" last leaves
// the data as it is. Adds what each stage decodes to to `stageOutputs`.
Bytes Coded(const Bytes& data, const std::vector<std::string>& names, std::size_t& stageOutputs) {
  Bytes coded = data;
  // Codings go on from the last name to the first, because the reader takes off the first named
  // first.
  for (auto name = names.rbegin(); name != names.rend(); ++name) {
    if (*name == "/DCT") continue;
    // The size before coding is what undoing this stage gives back. For /A85 over /Fl that is the
    // data's own size plus the deflated size.
    stageOutputs += coded.size();
    // Any name not tested for here is coded as run lengths, so a new filter in the cases below
    // needs a branch of its own.
    coded = *name == "/AHx"   ? Hex(coded)
            : *name == "/A85" ? Ascii85(coded)
            : *name == "/Fl"  ? Deflated(coded, Wrapping::kZlib)
                              : RunLength(coded);
  }
  return coded;
}

TEST(PdfReader, UndoesChainsUpToTheirBoundAndCountsEveryStage) {
  // The bound is eight filters, and a closing /DCT counts as one though it decodes nothing here:
  // seven /RL and /DCT pass, eight and /DCT do not.
  const std::vector<std::string> rl9(9, "/RL"), rl200(200, "/RL");
  std::vector<std::string> rl7(7, "/RL");
  rl7.push_back("/DCT");
  std::vector<std::string> rl8(8, "/RL");
  rl8.push_back("/DCT");
  const std::vector<std::string> mixed{"/A85", "/Fl", "/RL", "/AHx", "/RL", "/Fl", "/A85", "/RL"};
  struct Case {
    const char* name;
    std::vector<std::string> filters;
    bool decoded;
  } cases[] = {
      {"hex of a JPEG", {"/AHx", "/DCT"}, true},
      {"ascii85 of flate", {"/A85", "/Fl"}, true},
      {"eight of four codings", mixed, true},
      {"seven and a JPEG's", rl7, true},
      {"nine", rl9, false},
      {"eight and a JPEG's", rl8, false},
      {"two hundred", rl200, false},
  };
  for (const Case& c : cases) {
    const bool jpeg = c.filters.back() == "/DCT";
    // Behind other filters, data under /DCT must be a whole JPEG to arrive as a picture; cut
    // short, it would be looked for in the wrong list below.
    const Bytes data = jpeg ? Jpeg() : Varied(3000);
    std::size_t stageOutputs = 0;
    const Bytes coded = Coded(data, c.filters, stageOutputs);
    Bytes filter = "[";
    for (const std::string& name : c.filters) filter += name + " ";
    const auto run = Read(Pdf(StreamObj(4, " /Filter " + filter + "]", coded)));
    const auto& held = jpeg ? run->sink.pictures : run->sink.streams;
    if (!c.decoded) {
      EXPECT_EQ(run->sink.unread, std::multiset<Unread>{Unread::kLongChain}) << c.name;
      EXPECT_TRUE(held.empty()) << c.name;
      // Too long a chain is refused before its first stage, not given up after eight.
      EXPECT_EQ(run->sink.decoded, 0u) << c.name;
      continue;
    }
    EXPECT_TRUE(run->sink.unread.empty()) << c.name;
    ASSERT_EQ(held.size(), 1u) << c.name;
    EXPECT_EQ(held[0].bytes, data) << c.name;
    // The output of every stage is charged, not just the last one's, so a chain cannot hide large
    // steps between small ends.
    EXPECT_EQ(run->sink.decoded, stageOutputs) << c.name;
  }
}

TEST(PdfReader, DecodesAStreamOnceWhateverPointsAtIt) {
  const Bytes pdf = Pdf(StreamObj(4, " /Filter /AHx", Hex("once")));
  const auto reader = MakePdfReader(View(pdf));
  RecordingSink sink;
  // 6f6e is hex for "on", the start of "once", so this is the offset of the stream's data.
  // Claiming it first makes the reader find the stream already taken, and it must then spend
  // nothing on it.
  sink.FirstDecodeOf(pdf.find("6f6e"));  // decoded already by another way in
  reader->Open(0, sink);
  EXPECT_TRUE(sink.streams.empty());
  EXPECT_EQ(sink.decoded, 0u);
}

TEST(PdfInlineImages, TakeExactlyTheSamplesOfAnUnfilteredImage) {
  // The samples are 4 x 2 x 1 = 8 bytes and hold EI between spaces twice, just as the real end is
  // written. A search for that mark would stop after one byte.
  const Bytes content = "BI /W 4 /H 2 /BPC 8 /CS /G ID \x20\x45\x49\x20\x20\x45\x49\x20 EI";
  const auto images = FindPdfInlineImages(View(content));
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(Text(images[0].data), "\x20\x45\x49\x20\x20\x45\x49\x20"s)
      << "its size, not the first EI";
  // The short keys of inline images are stored under their full names, so the code that reads
  // image dictionaries can look up one set of keys.
  EXPECT_TRUE(images[0].dict.Get("Width"));
  EXPECT_TRUE(images[0].dict.Get("ColorSpace"));
  EXPECT_FALSE(images[0].dict.Get("W"));
}

// A PDF whose images' rows go into their PNGs as they lie, some made on the helper threads as
// they are found and the rest together at the end: deep mode writes the same PNGs under the
// same names with helper threads as with none.
TEST(PdfReader, WritesTheSameImagesWithHelperThreads) {
  Bytes objects =
      StreamObj(3, " /Filter /FlateDecode", Deflated("q 1 0 0 1 0 0 cm Q", Wrapping::kZlib));
  for (int n = 0; n < 12; ++n) {
    // No two images share a size, from 40 x 30 up to 128 x 41, so pictures swapped between names
    // would show in the comparison.
    const std::size_t width = 40 + 8 * n, height = 30 + n;
    const bool rgb = n % 3 == 1, indexed = n % 3 == 2;
    // Gray and indexed samples take one byte a pixel, RGB three: image 1 is 48 wide and has rows
    // of 144 bytes.
    const std::size_t rowBytes = rgb ? 3 * width : width;
    Bytes rows = PngPredicted(Varied(rowBytes * height, 50 + n), rowBytes, rgb ? 3 : 1);
    // The first byte of the predicted rows is the filter type of row 0. The broken image lies in
    // the middle, so those after it must still get the same names whatever the number of threads.
    if (n == 7) rows[0] = 9;  // a filter type none of PNG's: no whole PNG
    const Bytes space =
        rgb       ? " /ColorSpace /DeviceRGB"
        : indexed ? " /ColorSpace [/Indexed /DeviceRGB 255 <" + Hex(Varied(768, 90 + n)) + "]"
                  : " /ColorSpace /DeviceGray";
    objects += StreamObj(10 + n,
                         " /Subtype /Image /Width " + std::to_string(width) + " /Height " +
                             std::to_string(height) + " /BitsPerComponent 8" + space +
                             " /Filter /FlateDecode /DecodeParms << /Predictor 15 /Columns " +
                             std::to_string(width) + " /Colors " + (rgb ? "3" : "1") +
                             " /BitsPerComponent 8 >>",
                         Deflated(rows, Wrapping::kZlib));
  }
  test::ScratchDir scratch;
  const auto file = scratch / "images.pdf";
  test::WriteFile(file, Pdf(objects));
  // Returns the notes, then each picture's name and bytes in the order the display was told of
  // them, so a change in order fails the comparison as well.
  const auto run = [&](unsigned helpers) {
    AnalysisOptions options;
    options.Deep = true;
    options.HelperThreads = helpers;
    AnalysisState state(options);
    test::RecordingDisplay display;
    // Each run writes to a directory of its own, so files left by an earlier run cannot affect its
    // names or contents.
    const auto root = scratch / ("out" + std::to_string(helpers));
    std::filesystem::create_directories(root);
    EXPECT_EQ(AnalyzeFile(state, display, file, root), AnalysisOutcome::kFinished);
    std::vector<std::string> written{"notes: " + state.Notes};
    for (const std::string& name : display.pictures)
      written.push_back(name + " " + test::ReadFile(state.OutDir / name));
    return written;
  };
  // The run without helper threads is the measure for the others, so its own count is checked
  // first: equal but empty results would otherwise pass.
  const auto alone = run(0);
  EXPECT_EQ(alone.size(), 12u) << "11 PNGs and the notes";
  for (const unsigned helpers : {1u, 8u}) EXPECT_EQ(run(helpers), alone) << helpers << " helpers";
}

}  // namespace
}  // namespace kartolov::deep
