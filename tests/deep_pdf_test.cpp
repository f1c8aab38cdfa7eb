// Deep mode's PDF reader: its object parser, its filters, and what it hands over from PDFs the
// tests write themselves (objects, streams, object streams, updates, images, broken and hostile
// files).

#include <gtest/gtest.h>
#include <zlib.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "container_test_support.h"
#include "deep/containers/pdf/pdf.h"
#include "deep/containers/pdf/pdf_filters.h"
#include "deep/containers/pdf/pdf_inline.h"
#include "deep/containers/pdf/pdf_objects.h"
#include "deep/kinds/png.h"
#include "deep_test_support.h"

namespace kartolov::deep {
namespace {

using namespace std::string_literals;
using test::View;

Bytes Text(const std::vector<std::uint8_t>& bytes) { return Bytes(bytes.begin(), bytes.end()); }
Bytes Text(ByteView bytes) { return Bytes(bytes.begin(), bytes.end()); }

// ---------------------------------------------------------------------------------------------
// Encoders for the filters, written from their definitions.

Bytes Hex(const Bytes& data) {
  static constexpr char kDigits[] = "0123456789abcdef";
  Bytes out;
  for (std::size_t i = 0; i < data.size(); ++i) {
    const auto c = static_cast<std::uint8_t>(data[i]);
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
    if (i % 16 == 15) out += '\n';
  }
  return out + ">";
}

Bytes Ascii85(const Bytes& data) {
  Bytes out;
  for (std::size_t i = 0; i < data.size(); i += 4) {
    const std::size_t n = std::min<std::size_t>(4, data.size() - i);
    std::uint32_t value = 0;
    for (std::size_t k = 0; k < 4; ++k)
      value = value << 8 | (k < n ? static_cast<std::uint8_t>(data[i + k]) : 0);
    if (n == 4 && value == 0) {
      out += 'z';
      continue;
    }
    char group[5];
    for (int k = 4; k >= 0; --k, value /= 85) group[k] = static_cast<char>('!' + value % 85);
    out.append(group, n + 1);
  }
  return out + "~>";
}

Bytes RunLength(const Bytes& data) {
  Bytes out;
  for (std::size_t i = 0; i < data.size();) {
    std::size_t run = 1;
    while (i + run < data.size() && run < 128 && data[i + run] == data[i]) ++run;
    if (run >= 2) {
      out += Byte(257 - run) + data[i];
      i += run;
      continue;
    }
    std::size_t literal = 1;
    while (i + literal < data.size() && literal < 128 &&
           (i + literal + 1 >= data.size() || data[i + literal] != data[i + literal + 1]))
      ++literal;
    out += Byte(literal - 1) + data.substr(i, literal);
    i += literal;
  }
  return out + Byte(128);
}

// LZW as PDF writes it: a clear code first and whenever the table nears full, codes growing
// from 9 to 12 bits as the decoder's table grows (one code early with earlyChange).
Bytes Lzw(const Bytes& data, int earlyChange) {
  Bytes out;
  std::uint64_t buffer = 0;
  int bits = 0, width = 9;
  const auto put = [&](unsigned code) {
    buffer = buffer << width | code;
    for (bits += width; bits >= 8; bits -= 8) out += static_cast<char>(buffer >> (bits - 8));
  };
  std::map<std::pair<int, char>, unsigned> table;
  unsigned next = 258;
  // The decoder reading the next code has one entry less than the encoder writing it.
  const auto widen = [&] {
    while (width < 12 && next - 1 + earlyChange >= (1u << width)) ++width;
  };
  put(256);
  int current = -1;
  for (const char c : data) {
    if (current < 0) {
      current = static_cast<std::uint8_t>(c);
      continue;
    }
    const auto found = table.find({current, c});
    if (found != table.end()) {
      current = static_cast<int>(found->second);
      continue;
    }
    put(static_cast<unsigned>(current));
    table[{current, c}] = next++;
    widen();
    if (next >= 4000) {
      put(256);
      table.clear();
      next = 258;
      width = 9;
    }
    current = static_cast<std::uint8_t>(c);
  }
  if (current >= 0) {
    put(static_cast<unsigned>(current));
    ++next;
    widen();
  }
  put(257);
  if (bits > 0) out += static_cast<char>(buffer << (8 - bits));
  return out;
}

// Rows with PNG filter bytes, the filter of row r being r % 5 (None, Sub, Up, Average, Paeth).
Bytes PngPredicted(const Bytes& samples, std::size_t rowBytes, std::size_t pixelBytes) {
  Bytes out;
  const auto at = [&](std::size_t row, std::size_t i) -> int {
    return static_cast<std::uint8_t>(samples[row * rowBytes + i]);
  };
  for (std::size_t row = 0; row * rowBytes < samples.size(); ++row) {
    const int filter = static_cast<int>(row % 5);
    out += Byte(filter);
    const std::size_t length = std::min(rowBytes, samples.size() - row * rowBytes);
    for (std::size_t i = 0; i < length; ++i) {
      const int left = i >= pixelBytes ? at(row, i - pixelBytes) : 0;
      const int up = row > 0 ? at(row - 1, i) : 0;
      const int upLeft = row > 0 && i >= pixelBytes ? at(row - 1, i - pixelBytes) : 0;
      const int p = left + up - upLeft;
      const int pa = std::abs(p - left), pb = std::abs(p - up), pc = std::abs(p - upLeft);
      const int paeth = pa <= pb && pa <= pc ? left : pb <= pc ? up : upLeft;
      const int predicted[] = {0, left, up, (left + up) / 2, paeth};
      out += static_cast<char>(at(row, i) - predicted[filter]);
    }
  }
  return out;
}

// TIFF's differencing of 8-bit samples, `colors` to a pixel.
Bytes TiffPredicted(const Bytes& samples, std::size_t rowBytes, std::size_t colors) {
  Bytes out = samples;
  for (std::size_t row = 0; row < samples.size(); row += rowBytes)
    for (std::size_t i = colors; i < rowBytes && row + i < samples.size(); ++i)
      out[row + i] = static_cast<char>(samples[row + i] - samples[row + i - colors]);
  return out;
}

Bytes Varied(std::size_t size, unsigned seed = 1) {
  Bytes out;
  std::uint32_t x = seed;
  for (std::size_t i = 0; i < size; ++i) {
    x = x * 1103515245 + 12345;
    out += static_cast<char>(i % 7 < 3 ? 'a' + (x >> 16) % 4 : (x >> 16) & 0xFF);
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// PDF objects

TEST(PdfObjects, ParsesEachKindOfObject) {
  struct Case {
    const char* text;
    PdfObject::Type type;
    double number;
    Bytes bytes;  // a name's or a string's bytes
  } cases[] = {
      {"  % a comment\n 42 ", PdfObject::Type::kNumber, 42, ""},
      {"-3.25", PdfObject::Type::kNumber, -3.25, ""},
      {".5", PdfObject::Type::kNumber, 0.5, ""},
      {"+7", PdfObject::Type::kNumber, 7, ""},
      {"/Name#20With#2Fhash", PdfObject::Type::kName, 0, "Name With/hash"},
      {"/A#zz", PdfObject::Type::kName, 0, "A#zz"},
      {"(a (nested) \\(escaped\\) \\n\\101\\7 line\\\r\ncontinued)", PdfObject::Type::kString, 0,
       "a (nested) (escaped) \nA\x07 linecontinued"},
      {"(two\r\nends\rof lines)", PdfObject::Type::kString, 0, "two\nends\nof lines"},
      {"<48 65\n6c6C 6>", PdfObject::Type::kString, 0, "Hell`"},
      {"true", PdfObject::Type::kBool, 0, ""},
      {"null", PdfObject::Type::kNull, 0, ""},
      {"12 0 R", PdfObject::Type::kRef, 0, ""},
  };
  for (const Case& c : cases) {
    const Bytes text = c.text;
    std::size_t at = 0;
    const auto object = ParsePdfObject(View(text), at);
    ASSERT_TRUE(object) << c.text;
    EXPECT_EQ(object->type, c.type) << c.text;
    EXPECT_EQ(object->number, c.number) << c.text;
    EXPECT_EQ(object->text, c.bytes) << c.text;
  }
}

TEST(PdfObjects, ParsesArraysDictionariesAndReferencesInThem) {
  const Bytes text = "<< /Kids [1 0 R 2 0 R 3 4] /Sub << /N 5 0 R >> /S (x) >> trailing";
  std::size_t at = 0;
  const auto dict = ParsePdfObject(View(text), at);
  ASSERT_TRUE(dict);
  EXPECT_EQ(text.substr(at), " trailing");
  const PdfObject* kids = dict->Get("Kids");
  ASSERT_TRUE(kids && kids->Is(PdfObject::Type::kArray));
  ASSERT_EQ(kids->items.size(), 4u);
  EXPECT_EQ(kids->items[1].type, PdfObject::Type::kRef);
  EXPECT_EQ(kids->items[1].refNumber, 2u);
  EXPECT_EQ(kids->items[2].Integer(), 3) << "two numbers not followed by R stay numbers";
  EXPECT_EQ(kids->items[3].Integer(), 4);
  ASSERT_TRUE(dict->Get("Sub")->Get("N"));
  EXPECT_EQ(dict->Get("Sub")->Get("N")->refNumber, 5u);
  EXPECT_FALSE(dict->Get("Missing"));
}

TEST(PdfObjects, GivesNothingForBrokenOrHostileObjects) {
  const Bytes deep = Bytes(40, '[') + Bytes(40, ']');
  Bytes wide = "[";
  for (std::size_t i = 0; i < kMaxPdfParseNodes + 10; ++i) wide += "1 ";
  wide += "]";
  for (const Bytes& text : {"(unterminated"s, "<< /A 1 /B >>"s, "<< 1 2 >>"s, "[1 2"s, "<4G>"s,
                            "endobj"s, ""s, deep, wide}) {
    std::size_t at = 0;
    EXPECT_FALSE(ParsePdfObject(View(text), at)) << text.substr(0, 30);
    EXPECT_EQ(at, 0u) << "a failed parse leaves the place";
  }
}

// ---------------------------------------------------------------------------------------------
// Filters

PdfDecoded Decode(const Bytes& in, std::vector<PdfFilterStage> stages,
                  std::size_t limit = std::size_t{1} << 30) {
  return DecodePdfFilters(View(in), stages, limit);
}

PdfFilterStage Stage(PdfFilter filter, PdfFilterParams params = {}) { return {filter, params}; }

TEST(PdfFilters, UndoEachCodingAndChainsOfThem) {
  const Bytes data = Varied(20000);
  const PdfFilterStage flate = Stage(PdfFilter::kFlate), hex = Stage(PdfFilter::kAsciiHex),
                       a85 = Stage(PdfFilter::kAscii85), rl = Stage(PdfFilter::kRunLength);
  PdfFilterParams late;
  late.earlyChange = 0;
  struct Case {
    const char* name;
    Bytes coded;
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
  EXPECT_EQ(
      Text(Decode(Deflated("\x5E"s, Wrapping::kZlib), {Stage(PdfFilter::kFlate, tiff2)}).bytes),
      "\x67"s);
}

TEST(PdfFilters, StopAtTheLimitAndSayWhatBroke) {
  const Bytes bomb(1 << 20, '\0');
  const PdfDecoded cut = Decode(Deflated(bomb, Wrapping::kZlib), {Stage(PdfFilter::kFlate)}, 1000);
  EXPECT_TRUE(cut.cut);
  EXPECT_EQ(cut.bytes.size(), 1000u);
  for (const PdfFilter filter : {PdfFilter::kAsciiHex, PdfFilter::kRunLength, PdfFilter::kLzw}) {
    const Bytes coded = filter == PdfFilter::kAsciiHex    ? Hex(bomb.substr(0, 5000))
                        : filter == PdfFilter::kRunLength ? RunLength(bomb)
                                                          : Lzw(bomb, 1);
    const PdfDecoded got = Decode(coded, {Stage(filter)}, 1000);
    EXPECT_TRUE(got.cut) << static_cast<int>(filter);
    EXPECT_EQ(got.bytes.size(), 1000u) << static_cast<int>(filter);
  }
  EXPECT_FALSE(Decode(Hex("abc"), {Stage(PdfFilter::kAsciiHex)}, 3).cut) << "exactly the limit";
  const Bytes packed = Deflated(Varied(5000), Wrapping::kZlib);
  PdfFilterParams badRows;
  badRows.predictor = 12;
  badRows.columns = 4;
  const PdfDecoded flateCut =
      Decode(packed.substr(0, packed.size() / 2), {Stage(PdfFilter::kFlate)});
  EXPECT_TRUE(flateCut.broken);
  EXPECT_FALSE(flateCut.bytes.empty());
  EXPECT_EQ(Text(flateCut.bytes), Varied(5000).substr(0, flateCut.bytes.size()));
  struct Case {
    const char* name;
    Bytes coded;
    PdfFilterStage stage;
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
  for (const Case& c : broken) {
    const PdfDecoded got = Decode(c.coded, {c.stage});
    EXPECT_TRUE(got.broken) << c.name;
    EXPECT_EQ(Text(got.bytes), c.kept) << c.name;
  }
}

TEST(PdfFilters, CountEveryStagesOutputAgainstTheLimit) {
  // Run length decodes FF FF to FF FF: every stage gives the whole stream again.
  const Bytes coded = Deflated(Bytes(1 << 20, '\xFF'), Wrapping::kZlib);
  const PdfFilterStage flate = Stage(PdfFilter::kFlate), rl = Stage(PdfFilter::kRunLength);
  const PdfDecoded whole = Decode(coded, {flate, rl, rl}, std::size_t{3} << 20);
  EXPECT_FALSE(whole.cut);
  EXPECT_EQ(whole.bytes.size(), std::size_t{1} << 20);
  EXPECT_EQ(whole.decoded, std::size_t{3} << 20) << "exactly the limit";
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
  for (const char* name : {"JBIG2Decode", "CCITTFaxDecode", "Crypt", "flatedecode", ""})
    EXPECT_EQ(PdfFilterNamed(name), PdfFilter::kUnreadable) << name;
}

// ---------------------------------------------------------------------------------------------
// PDF files

Bytes Obj(int number, const Bytes& body) {
  return std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
}
// A stream object: the dictionary's entries (without /Length unless given), then the data.
Bytes StreamObj(int number, const Bytes& entries, const Bytes& data, bool length = true) {
  const Bytes size = length ? " /Length " + std::to_string(data.size()) : "";
  return Obj(number, "<<" + entries + size + ">>\nstream\n" + data + "\nendstream");
}
// A file: header, the objects, a cross-reference table that points nowhere, the trailer.
Bytes Pdf(const Bytes& objects, const Bytes& trailer = "<< /Size 9 /Root 1 0 R >>") {
  return "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n" + objects +
         "xref\n0 2\n0000000000 65535 f \n0000099999 00000 n \ntrailer\n" + trailer +
         "\nstartxref\n123456\n%%EOF\n";
}

// An image as the reader described it, its views copied.
struct SeenImage {
  PdfImage image;
  Bytes samples, pngPredicted, lookup;
};

// A tiny whole PNG, as a maker would give one.
Bytes TinyPng() {
  const auto chunk = [](const Bytes& type, const Bytes& data) {
    const Bytes typed = type + data;
    const auto crc =
        crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()));
    return Be32(static_cast<std::uint32_t>(data.size())) + typed +
           Be32(static_cast<std::uint32_t>(crc));
  };
  return "\x89PNG\r\n\x1A\n"s + chunk("IHDR", Be32(1) + Be32(1) + "\x08\x00\x00\x00\x00"s) +
         chunk("IDAT", Deflated("\0\x7F"s, Wrapping::kZlib)) + chunk("IEND", "");
}

struct Reading {
  RecordingSink sink;
  std::vector<SeenImage> images;
  std::vector<bool> opened;  // at each header, in order
  Bytes png;                 // what the maker gives for each image; none when empty
};

// Opens the reader at every header, as the driver does.
void ReadInto(Reading& run, const Bytes& data) {
  const auto reader = MakePdfReader(View(data), [&run](const PdfImage& image) {
    run.images.push_back(
        {image, Text(image.samples), Text(image.pngPredicted), Text(image.lookup)});
    if (run.png.empty()) return std::optional<RebuiltPicture>();
    RebuiltPicture picture;
    picture.ext = ".png";
    picture.bytes.assign(run.png.begin(), run.png.end());
    return std::optional<RebuiltPicture>(std::move(picture));
  });
  for (std::size_t at = data.find("%PDF-"); at != Bytes::npos; at = data.find("%PDF-", at + 1))
    run.opened.push_back(reader->Open(at, run.sink));
}

std::unique_ptr<Reading> Read(const Bytes& data, std::size_t allowance = std::size_t{1} << 30) {
  auto run = std::make_unique<Reading>();
  run->sink.allowance = allowance;
  ReadInto(*run, data);
  return run;
}

std::vector<std::string> Steps(const std::vector<RecordingSink::Held>& held) {
  std::vector<std::string> steps;
  for (const auto& h : held) steps.push_back(h.step);
  return steps;
}

using StepList = std::vector<std::string>;

TEST(PdfReader, HandsOverEveryCodedStreamDecodedAtItsObjectsPlace) {
  const Bytes content = "BT /F1 12 Tf (Hello) Tj ET";
  const Bytes font = Varied(3000);
  const Bytes file = Varied(5000, 9);
  const Bytes objects = Obj(1, "<< /Type /Catalog /Pages 2 0 R >>") +
                        StreamObj(4, " /Filter /FlateDecode", Deflated(content, Wrapping::kZlib)) +
                        StreamObj(5, " /Length1 3000 /Filter [/ASCII85Decode /FlateDecode]",
                                  Ascii85(Deflated(font, Wrapping::kZlib))) +
                        StreamObj(6, " /Type /EmbeddedFile /Filter /LZWDecode", Lzw(file, 1)) +
                        StreamObj(7, "", "lying as it is: the pass over the data sees it");
  const Bytes pdf = Pdf(objects);
  const auto run = Read(pdf);
  EXPECT_EQ(run->opened, std::vector<bool>{true});
  ASSERT_EQ(Steps(run->sink.streams), (StepList{"pdf:obj 4", "pdf:obj 5", "pdf:obj 6"}));
  EXPECT_EQ(run->sink.streams[0].bytes, content);
  EXPECT_EQ(run->sink.streams[1].bytes, font);
  EXPECT_EQ(run->sink.streams[2].bytes, file);
  EXPECT_EQ(run->sink.streams[0].place, pdf.find("4 0 obj"));
  EXPECT_EQ(run->sink.streams[2].place, pdf.find("6 0 obj"));
  // Each stage's output counts: the font's ascii85 stage gives its deflated bytes.
  EXPECT_EQ(run->sink.decoded,
            content.size() + Deflated(font, Wrapping::kZlib).size() + font.size() + file.size());
  EXPECT_TRUE(run->sink.unread.empty());
}

TEST(PdfReader, FindsStreamEndsByLengthDirectOrNotAndElseByEndstream) {
  // The data holds "endstream" itself: only /Length tells where it ends.
  const Bytes tricky = "before\nendstream\nafter";
  const Bytes packed = RunLength(tricky);  // its literal run keeps the word
  const Bytes objects =
      Obj(2, "<< /Filter /RunLengthDecode /Length 9 0 R >>\nstream\n" + packed + "\nendstream") +
      Obj(9, std::to_string(packed.size())) +
      StreamObj(3, " /Filter /ASCIIHexDecode /Length 99999", Hex("wrong length")) +
      StreamObj(4, " /Filter /ASCIIHexDecode", Hex("no length"), false) +
      Obj(5,
          "<< /Filter /ASCIIHexDecode /Length 5 >>\r\nstream\r\n" + Hex("crlf") + "\r\nendstream");
  const auto run = Read(Pdf(objects));
  ASSERT_EQ(Steps(run->sink.streams),
            (StepList{"pdf:obj 2", "pdf:obj 3", "pdf:obj 4", "pdf:obj 5"}));
  EXPECT_EQ(run->sink.streams[0].bytes, tricky);
  EXPECT_EQ(run->sink.streams[1].bytes, "wrong length");
  EXPECT_EQ(run->sink.streams[2].bytes, "no length");
  EXPECT_EQ(run->sink.streams[3].bytes, "crlf") << "/Length 5 is wrong: found by endstream";
}

TEST(PdfReader, GivesEachStageItsOwnParameters) {
  const Bytes rows = Varied(4 * 6, 4);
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

TEST(PdfReader, ReadsAFileCutShortAsFarAsItGoes) {
  const Bytes text = Varied(20000, 2);
  const Bytes pdf = Pdf(StreamObj(4, " /Filter /AHx", Hex("whole")) +
                        StreamObj(5, " /Filter /FlateDecode", Deflated(text, Wrapping::kZlib)));
  const Bytes cut = pdf.substr(0, pdf.find("endstream", pdf.find("5 0 obj")) - 3000);
  const auto run = Read(cut);
  ASSERT_EQ(run->sink.streams.size(), 2u);
  EXPECT_EQ(run->sink.streams[0].bytes, "whole");
  const Bytes& part = run->sink.streams[1].bytes;
  EXPECT_FALSE(part.empty());
  EXPECT_LT(part.size(), text.size());
  EXPECT_EQ(part, text.substr(0, part.size()));
  EXPECT_EQ(run->sink.unread, std::multiset<Unread>{Unread::kBroken});
}

TEST(PdfReader, TakesTheLastDefinitionOfAnObjectAsAnUpdateWritesIt) {
  const Bytes first = Pdf(StreamObj(4, " /Filter /ASCIIHexDecode", Hex("first version")) +
                          StreamObj(5, " /Filter /ASCIIHexDecode", Hex("kept")));
  const Bytes update = StreamObj(4, " /Filter /ASCIIHexDecode", Hex("second version")) +
                       "trailer\n<< /Prev 9 >>\n%%EOF\n";
  const auto run = Read(first + update);
  ASSERT_EQ(Steps(run->sink.streams), (StepList{"pdf:obj 5", "pdf:obj 4"}));
  EXPECT_EQ(run->sink.streams[0].bytes, "kept");
  EXPECT_EQ(run->sink.streams[1].bytes, "second version");
}

TEST(PdfReader, TakesTheObjectsOfObjectStreams) {
  // Object 8, a colour space, and 9, a width, lie only in the object stream.
  const Bytes space = "[/ICCBased 10 0 R] ";
  const Bytes held = "8 0 9 " + std::to_string(space.size()) + " " + space + "3";
  const Bytes pixels = "\x01\x02\x03\x04\x05\x06\x07\x08\x09"s;
  const Bytes objects = StreamObj(3,
                                  " /Type /ObjStm /N 2 /First " + std::to_string(held.find('[')) +
                                      " /Filter /FlateDecode",
                                  Deflated(held, Wrapping::kZlib)) +
                        StreamObj(10, " /N 3", "profile lying as it is") +
                        StreamObj(11,
                                  " /Subtype /Image /Width 9 0 R /Height 1 /BitsPerComponent 8"
                                  " /ColorSpace 8 0 R /Filter /AHx",
                                  Hex(pixels));
  const auto run = Read(Pdf(objects));
  ASSERT_EQ(Steps(run->sink.streams), StepList{"pdf:obj 3"}) << "the object stream itself";
  EXPECT_EQ(run->sink.streams[0].bytes, held);
  ASSERT_EQ(run->images.size(), 1u);
  EXPECT_EQ(run->images[0].image.width, 3u);
  EXPECT_EQ(run->images[0].image.space, PdfImage::Space::kRgb);
  EXPECT_EQ(run->images[0].samples, pixels);
}

TEST(PdfReader, SaysAnEncryptedDocumentOnceAndHandsNothingOver) {
  const Bytes objects =
      StreamObj(4, " /Filter /FlateDecode", Deflated("ciphertext", Wrapping::kZlib)) +
      StreamObj(5, " /Filter /JPXDecode", "\xFF\x4F\xFF\x51 ciphertext"s);
  const Bytes byTrailer = Pdf(objects, "<< /Root 1 0 R /Encrypt 7 0 R >>");
  const Bytes byXrefStream =
      "%PDF-1.5\n" + objects +
      StreamObj(9, " /Type /XRef /W [1 2 1] /Encrypt 7 0 R /Filter /FlateDecode",
                Deflated("rows", Wrapping::kZlib)) +
      "startxref\n0\n%%EOF\n";
  for (const Bytes& pdf : {byTrailer, byXrefStream}) {
    const auto run = Read(pdf);
    EXPECT_EQ(run->opened, std::vector<bool>{true});
    EXPECT_TRUE(run->sink.streams.empty());
    EXPECT_TRUE(run->sink.pictures.empty());
    EXPECT_EQ(run->sink.unread, std::multiset<Unread>{Unread::kEncrypted});
    EXPECT_EQ(run->sink.decoded, 0u);
  }
  EXPECT_TRUE(Read(Pdf(objects, "<< /Encrypt null >>"))->sink.unread.empty());
}

const Bytes kJp2 = "\x00\x00\x00\x0C\x6A\x50\x20\x20\x0D\x0A\x87\x0A rest of the file"s;
const Bytes kJ2k = "\xFF\x4F\xFF\x51 code stream"s;

TEST(PdfReader, GivesJpeg2000StreamsAsPicturesCarryingWhatLiesAsItIs) {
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
  EXPECT_EQ(run->sink.rebuilt[0].width, 30u);
  EXPECT_EQ(run->sink.rebuilt[0].height, 20u);
  ASSERT_EQ(run->sink.rebuilt[0].carried.size(), 1u);
  EXPECT_EQ(run->sink.rebuilt[0].carried[0].start, pdf.find(kJp2));
  EXPECT_EQ(run->sink.rebuilt[0].carried[0].length, kJp2.size());
  EXPECT_STREQ(run->sink.rebuilt[1].ext, ".j2k");
  EXPECT_EQ(run->sink.rebuilt[1].carried[0].start, pdf.find(kJ2k));
  EXPECT_EQ(run->sink.pictures[2].bytes, kJ2k);
  EXPECT_TRUE(run->sink.rebuilt[2].carried.empty()) << "decoded: it lies nowhere in the data";
  EXPECT_TRUE(run->sink.streams.empty());
}

// A small whole baseline JPEG of 5 x 3.
Bytes Jpeg() {
  const auto segment = [](unsigned marker, const Bytes& body) {
    return "\xFF"s + Byte(marker) + Be16(static_cast<std::uint16_t>(body.size() + 2)) + body;
  };
  return "\xFF\xD8"s + segment(0xDB, "\x00"s + Bytes(64, '\x01')) +
         segment(0xC0, "\x08"s + Be16(3) + Be16(5) + "\x01\x01\x11\x00"s) +
         segment(0xC4, "\x00\x01"s + Bytes(15, '\0') + "\x00"s) +
         segment(0xDA, "\x01\x01\x00\x00\x3F\x00"s) + "\x12\x34\x56"s + "\xFF\xD9"s;
}

TEST(PdfReader, GivesJpegsBehindOtherFiltersAndLeavesThoseLyingAsTheyAre) {
  const Bytes objects =
      StreamObj(4, " /Subtype /Image /Filter /DCTDecode", Jpeg()) +
      StreamObj(5, " /Subtype /Image /Filter [/A85 /DCT]", Ascii85(Jpeg() + "tail")) +
      StreamObj(6, " /Filter [/FlateDecode /DCTDecode]",
                Deflated(Jpeg().substr(0, 40), Wrapping::kZlib));
  const auto run = Read(Pdf(objects));
  ASSERT_EQ(Steps(run->sink.pictures), StepList{"pdf:obj 5"});
  EXPECT_EQ(run->sink.pictures[0].bytes, Jpeg()) << "to the end of its EOI";
  EXPECT_STREQ(run->sink.rebuilt[0].ext, ".jpg");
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
    EXPECT_EQ(run->sink.decoded, 0u) << filter;
  }
}

TEST(PdfReader, DescribesImageSamplesInEachColourSpace) {
  const Bytes rgb = Varied(2 * 3 * 3, 5);
  const Bytes cmyk = Varied(2 * 2 * 4, 6);
  const Bytes palette = Varied(3 * 4, 7);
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
  EXPECT_EQ(d.lookup, "\x00\x80\xFF"s) << "the lookup stream decoded, to its 3 entries";
  const SeenImage& e = run->images[4];
  EXPECT_TRUE(e.image.imageMask);
  EXPECT_EQ(e.image.bitsPerComponent, 1u);
  EXPECT_EQ(e.image.decode, (std::vector<double>{1, 0}));
  EXPECT_EQ(e.samples, "\xFF\x80\x00\x00"s);
  // The profile and the lookup stream are streams like any other.
  EXPECT_EQ(Steps(run->sink.streams), (StepList{"pdf:obj 20", "pdf:obj 21"}));
}

TEST(PdfReader, LeavesPngPredictedRowsDeflatedForThePng) {
  const Bytes gray = Varied(6 * 4, 8);
  const Bytes rows = Deflated(PngPredicted(gray, 6, 1), Wrapping::kZlib);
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
  EXPECT_TRUE(run->images[0].pngPredicted.empty());
  EXPECT_EQ(run->images[0].samples, gray.substr(0, 12));
  EXPECT_EQ(run->images[1].pngPredicted, rows);
  EXPECT_TRUE(run->images[1].samples.empty());
  // The mask's 12 samples in predictor rows of 3, each after its filter byte, as inflated.
  EXPECT_EQ(run->sink.decoded, 16u) << "the predicted rows were never inflated here";
  ASSERT_EQ(Steps(run->sink.pictures), (StepList{"pdf:obj 5", "pdf:obj 4"}));
  EXPECT_EQ(run->sink.pictures[1].bytes, TinyPng());
  EXPECT_TRUE(run->sink.rebuilt[0].carried.empty());
  ASSERT_EQ(run->sink.rebuilt[1].carried.size(), 1u);
  EXPECT_EQ(run->sink.rebuilt[1].carried[0].start, pdf.find(rows));
}

TEST(PdfReader, KeepsThePaletteOfAnImageMadeAfterItsObjectIsRead) {
  // Predicted images are made last, when the objects their lookup strings lay in are gone.
  const Bytes palette = "\x10\x20\x30\x40\x50\x60"s;
  const Bytes rows = Deflated(PngPredicted("\x01\x00"s, 2, 1), Wrapping::kZlib);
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
  run->png = TinyPng().substr(0, TinyPng().size() - 1);
  ReadInto(*run, Pdf(objects));
  EXPECT_EQ(run->images.size(), 1u);
  EXPECT_TRUE(run->sink.pictures.empty());
}

TEST(PdfReader, DescribesInlineImagesOfContentStreams) {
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
  EXPECT_EQ(Steps(run->sink.streams), StepList{"pdf:obj 4"});
}

TEST(PdfReader, StepsOfInlineImagesNameTheirContentStream) {
  const auto run = std::make_unique<Reading>();
  run->png = TinyPng();
  ReadInto(*run, Pdf(StreamObj(4, "",
                               "BI /W 1 /H 1 /CS /G /BPC 8 ID \x01 EI BI /W 1 /H 1 /CS /G"
                               " /BPC 8 ID \x02 EI")));
  EXPECT_EQ(Steps(run->sink.pictures), (StepList{"pdf:obj 4 inline 1", "pdf:obj 4 inline 2"}));
}

TEST(PdfReader, ReadsEachPdfOfABufferApartFromTheOthers) {
  const Bytes a = Pdf(StreamObj(4, " /Filter /AHx", Hex("first pdf")));
  const Bytes b = Pdf(StreamObj(4, " /Filter /AHx", Hex("second pdf")) +
                      StreamObj(5, " /Filter /AHx", Hex("also second")));
  const Bytes junk = "disk image sectors \x00\xFF obj 1 0 obj << "s;
  const Bytes buffer = junk + a + junk + b;
  const auto run = Read(buffer);
  EXPECT_EQ(run->opened, (std::vector<bool>{true, true}));
  ASSERT_EQ(run->sink.streams.size(), 3u);
  EXPECT_EQ(run->sink.streams[0].bytes, "first pdf") << "not replaced by the second's object 4";
  EXPECT_EQ(run->sink.streams[0].place, buffer.find("4 0 obj"));
  EXPECT_EQ(run->sink.streams[1].bytes, "second pdf");
  EXPECT_EQ(run->sink.streams[2].bytes, "also second");
}

TEST(PdfReader, ReadsAPdfKeptWholeInsideAnotherAsItsOwn) {
  const Bytes inner = Pdf(StreamObj(4, " /Filter /AHx", Hex("inner")));
  const Bytes outer =
      Pdf(StreamObj(3, " /Type /EmbeddedFile", inner) +
          StreamObj(4, " /Filter /AHx", Hex("outer")) + "% a header in a comment: %PDF-1.4\n");
  const auto run = Read(outer);
  EXPECT_EQ(run->opened, (std::vector<bool>{true, true, false}));
  ASSERT_EQ(run->sink.streams.size(), 2u);
  EXPECT_EQ(run->sink.streams[0].bytes, "outer");
  EXPECT_EQ(run->sink.streams[1].bytes, "inner");
  // A second look at a header already read reads nothing again.
  const auto reader = MakePdfReader(View(outer));
  RecordingSink sink;
  EXPECT_TRUE(reader->Open(0, sink));
  EXPECT_FALSE(reader->Open(0, sink));
  EXPECT_EQ(sink.streams.size(), 1u);
}

TEST(PdfReader, KeepsEveryStreamWithinTheAllowance) {
  const Bytes bomb(4 << 20, 'a');
  const Bytes pdf = Pdf(StreamObj(4, " /Filter /FlateDecode", Deflated(bomb, Wrapping::kZlib)) +
                        StreamObj(5, " /Filter /AHx", Hex("after the bomb")));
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
  for (auto name = names.rbegin(); name != names.rend(); ++name) {
    if (*name == "/DCT") continue;
    stageOutputs += coded.size();
    coded = *name == "/AHx"   ? Hex(coded)
            : *name == "/A85" ? Ascii85(coded)
            : *name == "/Fl"  ? Deflated(coded, Wrapping::kZlib)
                              : RunLength(coded);
  }
  return coded;
}

TEST(PdfReader, UndoesChainsUpToTheirBoundAndCountsEveryStage) {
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
      EXPECT_EQ(run->sink.decoded, 0u) << c.name;
      continue;
    }
    EXPECT_TRUE(run->sink.unread.empty()) << c.name;
    ASSERT_EQ(held.size(), 1u) << c.name;
    EXPECT_EQ(held[0].bytes, data) << c.name;
    EXPECT_EQ(run->sink.decoded, stageOutputs) << c.name;
  }
}

TEST(PdfReader, DecodesAStreamOnceWhateverPointsAtIt) {
  const Bytes pdf = Pdf(StreamObj(4, " /Filter /AHx", Hex("once")));
  const auto reader = MakePdfReader(View(pdf));
  RecordingSink sink;
  sink.FirstDecodeOf(pdf.find("6f6e"));  // decoded already by another way in
  EXPECT_TRUE(reader->Open(0, sink));
  EXPECT_TRUE(sink.streams.empty());
  EXPECT_EQ(sink.decoded, 0u);
}

TEST(PdfReader, GivesNothingWhereNoPdfLies) {
  for (const Bytes& data : {"%PDF-"s, "%PDF-1.7\n1 0 obj\n"s, "%PDF-1.7 no objects at all"s}) {
    RecordingSink sink;
    EXPECT_FALSE(MakePdfReader(View(data))->Open(0, sink)) << data;
  }
}

TEST(PdfReader, StopsReferenceLoops) {
  const Bytes objects =
      Obj(5, "6 0 R") + Obj(6, "5 0 R") + Obj(7, "7 0 R") + Obj(8, "[/Indexed 8 0 R 1 8 0 R]") +
      StreamObj(4, " /Filter 5 0 R /DecodeParms 7 0 R", "loop") +
      StreamObj(9,
                " /Subtype /Image /Width 7 0 R /Height 1"
                " /BitsPerComponent 8 /ColorSpace 8 0 R",
                "x") +
      StreamObj(10,
                " /Subtype /Image /Width 1 /Height 1"
                " /BitsPerComponent 8 /ColorSpace 8 0 R",
                "x") +
      StreamObj(11, " /Filter /AHx /Length 12 0 R", Hex("after the loops"), false) +
      Obj(12, "12 0 R");
  const auto run = Read(Pdf(objects));
  EXPECT_TRUE(run->images.empty());
  ASSERT_EQ(Steps(run->sink.streams), StepList{"pdf:obj 11"});
  EXPECT_EQ(run->sink.streams[0].bytes, "after the loops");
}

// Hostile inputs: each would take hours if any step of the reader were quadratic; the test's
// time limit catches that.
TEST(PdfReader, StaysLinearOnHostileFiles) {
  const Bytes real = StreamObj(2, " /Filter /AHx", Hex("found"));
  Bytes markers;
  for (int i = 0; i < 1000000; ++i) markers += "1 0 obj\n";
  Bytes openDicts;
  for (int i = 0; i < 200000; ++i) openDicts += "3 0 obj << /A [ (x\n";
  Bytes inline_ = "BI /W 1 /H 1 ID ";
  for (int i = 0; i < 200000; ++i) inline_ += "BI /W 1 /H 1 /F /AHx ID x ";
  Bytes trailers;
  for (int i = 0; i < 200000; ++i) trailers += "trailer << /A (";
  Bytes streams;
  for (int i = 0; i < 100000; ++i) streams += "4 0 obj << /Length 9 0 R >> stream\n";
  struct Case {
    const char* name;
    Bytes pdf;
  } cases[] = {
      {"a million obj markers", Pdf(markers + real)},
      {"unterminated objects", Pdf(real + openDicts)},
      {"one stream without its end", Pdf(real + "5 0 obj << >> stream\n" + Varied(4 << 20))},
      {"unterminated streams", Pdf(real + streams + Obj(9, "5"))},
      {"inline images without EI", Pdf(real + StreamObj(6, " /Filter /AHx", Hex(inline_)))},
      {"unterminated trailers", Pdf(real) + trailers},
      {"many headers", Pdf(real) + Bytes(20000, ' ') +
                           [] {
                             Bytes headers;
                             for (int i = 0; i < 200000; ++i) headers += "%PDF-1.7\n";
                             return headers;
                           }()},
  };
  for (const Case& c : cases) {
    const auto run = Read(c.pdf);
    ASSERT_FALSE(run->sink.streams.empty()) << c.name;
    EXPECT_EQ(run->sink.streams[0].bytes, "found") << c.name;
  }
}

TEST(PdfInlineImages, TakeExactlyTheSamplesOfAnUnfilteredImage) {
  const Bytes content = "BI /W 4 /H 2 /BPC 8 /CS /G ID \x20\x45\x49\x20\x20\x45\x49\x20 EI";
  const auto images = FindPdfInlineImages(View(content));
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(Text(images[0].data), "\x20\x45\x49\x20\x20\x45\x49\x20"s)
      << "its size, not the first EI";
  EXPECT_TRUE(images[0].dict.Get("Width"));
  EXPECT_TRUE(images[0].dict.Get("ColorSpace"));
  EXPECT_FALSE(images[0].dict.Get("W"));
}

}  // namespace
}  // namespace kartolov::deep
