// What the PDF reader finds in a document: its objects and where their streams end, updates,
// object streams, encryption, several PDFs in one buffer or one inside another, reference loops,
// and files cut short, broken or hostile.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pdf_test_support.h"

namespace kartolov::deep {
namespace {

using namespace pdf_test;

// Read runs the reader over a whole buffer, and its sink keeps what was handed over in order, so
// one run can be checked for steps, bytes, places, the decoded total and unread reports.
TEST(PdfReader, HandsOverEveryCodedStreamDecodedAtItsObjectsPlace) {
  const Bytes content = "BT /F1 12 Tf (Hello) Tj ET";
  const Bytes font = Varied(3000);
  const Bytes file = Varied(5000, 9);
  // Filters in an array are undone from left to right, so object 5 is built the other way round:
  // the font is deflated first and the result is then written as ascii85.
  const Bytes objects = Obj(1, "<< /Type /Catalog /Pages 2 0 R >>") +
                        StreamObj(4, " /Filter /FlateDecode", Deflated(content, Wrapping::kZlib)) +
                        StreamObj(5, " /Length1 3000 /Filter [/ASCII85Decode /FlateDecode]",
                                  Ascii85(Deflated(font, Wrapping::kZlib))) +
                        StreamObj(6, " /Type /EmbeddedFile /Filter /LZWDecode", Lzw(file, 1)) +
                        StreamObj(7, "", "lying as it is: the pass over the data sees it");
  const Bytes pdf = Pdf(objects);
  const auto run = Read(pdf);
  // Object 7 has no /Filter and must be missing here, though it does hold a stream. The ASSERT
  // also guards the indexing of the streams below.
  ASSERT_EQ(Steps(run->sink.streams), (StepList{"pdf:obj 4", "pdf:obj 5", "pdf:obj 6"}));
  EXPECT_EQ(run->sink.streams[0].bytes, content);
  EXPECT_EQ(run->sink.streams[1].bytes, font);
  EXPECT_EQ(run->sink.streams[2].bytes, file);
  // A place is the offset in the buffer where the object's number stands, not where its stream
  // data begins.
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
  // Object 2 refers forward to object 9, so its length is known only once a later object has been
  // found. Object 3 claims far more bytes than it has. Object 5 ends its lines with CR LF, and
  // neither pair may be taken for data.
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
  // The text "crlf" takes eight hex digits. Held to a length of 5, the stream would give "cr" and
  // half of an "l", so the whole word shows that the wrong length was dropped.
  EXPECT_EQ(run->sink.streams[3].bytes, "crlf") << "/Length 5 is wrong: found by endstream";
}

TEST(PdfReader, ReadsAFileCutShortAsFarAsItGoes) {
  const Bytes text = Varied(20000, 2);
  const Bytes pdf = Pdf(StreamObj(4, " /Filter /AHx", Hex("whole")) +
                        StreamObj(5, " /Filter /FlateDecode", Deflated(text, Wrapping::kZlib)));
  // The search for "endstream" starts at object 5, otherwise it would find the end of object 4.
  // Taking 3000 bytes off before that point leaves the deflated data without its tail and the file
  // without everything after it.
  const Bytes cut = pdf.substr(0, pdf.find("endstream", pdf.find("5 0 obj")) - 3000);
  const auto run = Read(cut);
  ASSERT_EQ(run->sink.streams.size(), 2u);
  EXPECT_EQ(run->sink.streams[0].bytes, "whole");
  const Bytes& part = run->sink.streams[1].bytes;
  EXPECT_FALSE(part.empty());
  EXPECT_LT(part.size(), text.size());
  // What comes out of the cut stream must be an exact beginning of the text. Bytes guessed past
  // the cut would fail here even if their number were plausible.
  EXPECT_EQ(part, text.substr(0, part.size()));
  // The set counts duplicates, so this asks for exactly one report: the cut stream gives one and
  // the whole object 4 adds none.
  EXPECT_EQ(run->sink.unread, std::multiset<Unread>{Unread::kBroken});
}

TEST(PdfReader, TakesTheLastDefinitionOfAnObjectAsAnUpdateWritesIt) {
  const Bytes first = Pdf(StreamObj(4, " /Filter /ASCIIHexDecode", Hex("first version")) +
                          StreamObj(5, " /Filter /ASCIIHexDecode", Hex("kept")));
  // The update follows the finished first version and defines only object 4 again. Object 5 has to
  // be carried over from before it.
  const Bytes update = StreamObj(4, " /Filter /ASCIIHexDecode", Hex("second version")) +
                       "trailer\n<< /Prev 9 >>\n%%EOF\n";
  const auto run = Read(first + update);
  // The order is that of the definitions that count: object 4 now lies in the update, behind
  // object 5. The first version of 4 must not show up as a third step.
  ASSERT_EQ(Steps(run->sink.streams), (StepList{"pdf:obj 5", "pdf:obj 4"}));
  EXPECT_EQ(run->sink.streams[0].bytes, "kept");
  EXPECT_EQ(run->sink.streams[1].bytes, "second version");
}

TEST(PdfReader, TakesTheObjectsOfObjectStreams) {
  // Object 8, a colour space, and 9, a width, lie only in the object stream.
  const Bytes space = "[/ICCBased 10 0 R] ";
  // The header holds pairs of object number and offset, counted from /First. The space is 19 bytes
  // long, so held reads "8 0 9 19 [/ICCBased 10 0 R] 3": /First is 9, object 8 starts at offset 0
  // and object 9, the number 3, at offset 19.
  const Bytes held = "8 0 9 " + std::to_string(space.size()) + " " + space + "3";
  // Nine bytes are one row of 3 pixels with 3 components of 8 bits. A wrong width or colour space
  // would no longer fit them.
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
  // Object 10 has no filter, and object 11 goes to the images instead of the streams, which leaves
  // the object stream alone here.
  ASSERT_EQ(Steps(run->sink.streams), StepList{"pdf:obj 3"}) << "the object stream itself";
  EXPECT_EQ(run->sink.streams[0].bytes, held);
  ASSERT_EQ(run->images.size(), 1u);
  EXPECT_EQ(run->images[0].image.width, 3u);
  // The colour space is reached in two steps, from object 8 in the object stream to the profile in
  // object 10, whose /N of 3 makes it RGB.
  EXPECT_EQ(run->images[0].image.space, PdfImage::Space::kRgb);
  EXPECT_EQ(run->images[0].samples, pixels);
}

TEST(PdfReader, SaysAnEncryptedDocumentWithNoHandlerOnceAndHandsOverNothingEncrypted) {
  const Bytes objects =
      StreamObj(4, " /Filter /FlateDecode", Deflated("ciphertext", Wrapping::kZlib)) +
      StreamObj(5, " /Filter /JPXDecode", "\xFF\x4F\xFF\x51 ciphertext"s);
  // No object 7 is built here: an /Encrypt entry that is not null is enough to hold the streams
  // back, even when its target cannot be looked up.
  const Bytes byTrailer = Pdf(objects, "<< /Root 1 0 R /Encrypt 7 0 R >>");
  // This one is put together by hand so that it has no trailer keyword. The only place that tells
  // of the encryption is the dictionary of object 9.
  const Bytes byXrefStream =
      "%PDF-1.5\n" + objects +
      StreamObj(9, " /Type /XRef /W [1 2 1] /Encrypt 7 0 R /Filter /FlateDecode",
                Deflated("rows", Wrapping::kZlib)) +
      "startxref\n0\n%%EOF\n";
  for (const Bytes& pdf : {byTrailer, byXrefStream}) {
    const auto run = Read(pdf);
    // A cross-reference stream is never encrypted: only it is read.
    const StepList plain = pdf == byXrefStream ? StepList{"pdf:obj 9"} : StepList{};
    EXPECT_EQ(Steps(run->sink.streams), plain);
    EXPECT_TRUE(run->sink.pictures.empty());
    // Two streams are held back in each document, yet the report comes once for the document and
    // not once for each stream.
    EXPECT_EQ(run->sink.unread, std::multiset<Unread>{Unread::kEncrypted});
    EXPECT_EQ(run->sink.decoded, pdf == byXrefStream ? 4u : 0u);
  }
  // In PDF an entry whose value is null counts as absent, so the same objects are then read as
  // plain ones, without a report.
  EXPECT_TRUE(Read(Pdf(objects, "<< /Encrypt null >>"))->sink.unread.empty());
}

TEST(PdfReader, ReadsEachPdfOfABufferApartFromTheOthers) {
  const Bytes a = Pdf(StreamObj(4, " /Filter /AHx", Hex("first pdf")));
  const Bytes b = Pdf(StreamObj(4, " /Filter /AHx", Hex("second pdf")) +
                      StreamObj(5, " /Filter /AHx", Hex("also second")));
  // The string literal's s suffix keeps the zero byte, which would end a plain C string. The junk
  // also ends in an object with an open dictionary, which must not swallow the PDF that follows
  // it.
  const Bytes junk = "disk image sectors \x00\xFF obj 1 0 obj << "s;
  const Bytes buffer = junk + a + junk + b;
  const auto run = Read(buffer);
  ASSERT_EQ(run->sink.streams.size(), 3u);
  EXPECT_EQ(run->sink.streams[0].bytes, "first pdf") << "not replaced by the second's object 4";
  // The place counts from the start of the buffer, so the junk in front of the PDF is included.
  EXPECT_EQ(run->sink.streams[0].place, buffer.find("4 0 obj"));
  EXPECT_EQ(run->sink.streams[1].bytes, "second pdf");
  EXPECT_EQ(run->sink.streams[2].bytes, "also second");
}

TEST(PdfReader, ReadsAPdfKeptWholeInsideAnotherAsItsOwn) {
  const Bytes inner = Pdf(StreamObj(4, " /Filter /AHx", Hex("inner")));
  // The inner PDF lies uncoded in object 3, so its bytes appear as they are within the outer one,
  // and both define an object 4. The header in the comment starts no document of its own.
  const Bytes outer =
      Pdf(StreamObj(3, " /Type /EmbeddedFile", inner) +
          StreamObj(4, " /Filter /AHx", Hex("outer")) + "% a header in a comment: %PDF-1.4\n");
  const auto run = Read(outer);
  ASSERT_EQ(run->sink.streams.size(), 2u);
  // The outer stream comes first although the inner PDF lies before it in the bytes: a document is
  // read to its end before one found inside it.
  EXPECT_EQ(run->sink.streams[0].bytes, "outer");
  EXPECT_EQ(run->sink.streams[1].bytes, "inner");
  // A second look at a header already read reads nothing again.
  const auto reader = MakePdfReader(View(outer));
  RecordingSink sink;
  reader->Open(0, sink);
  // Open reads only the document at the given offset. The inner PDF has its own header and is not
  // reported by this call.
  ASSERT_EQ(sink.streams.size(), 1u);
  reader->Open(0, sink);
  EXPECT_EQ(sink.streams.size(), 1u);
}

TEST(PdfReader, GivesNothingWhereNoPdfLies) {
  // The inputs are a bare header mark, a header with an object that has no content, and a header
  // followed by text. None of them may give even an unread report.
  for (const Bytes& data : {"%PDF-"s, "%PDF-1.7\n1 0 obj\n"s, "%PDF-1.7 no objects at all"s}) {
    RecordingSink sink;
    MakePdfReader(View(data))->Open(0, sink);
    EXPECT_TRUE(sink.ReportedNothing()) << data;
  }
}

TEST(PdfReader, StopsReferenceLoops) {
  // The loops are of several kinds: 5 and 6 name each other, 7 and 12 name themselves, and 8 is an
  // indexed space that is its own base and lookup table. Streams 4, 9, 10 and 11 each run into one
  // of them, through the filter, the width, the colour space and the length.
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
  // Only object 11 survives, because a length that cannot be resolved still leaves the search for
  // endstream. A filter, width or colour space has no such second way.
  ASSERT_EQ(Steps(run->sink.streams), StepList{"pdf:obj 11"});
  EXPECT_EQ(run->sink.streams[0].bytes, "after the loops");
}

// Hostile inputs: each would take hours if any step of the reader were quadratic; the test's
// time limit catches that.
TEST(PdfReader, StaysLinearOnHostileFiles) {
  // This object goes into every case below, and finding it first shows that the bad parts neither
  // hide it nor put something before it.
  const Bytes real = StreamObj(2, " /Filter /AHx", Hex("found"));
  Bytes markers;
  for (int i = 0; i < 1000000; ++i) markers += "1 0 obj\n";
  Bytes openDicts;
  // Nothing opened here is closed: the dictionary, array and string of each object run to the end
  // of the file. At 19 bytes each they make 3.8 MB, and parsing every one to the end would take
  // some 380 billion byte steps.
  for (int i = 0; i < 200000; ++i) openDicts += "3 0 obj << /A [ (x\n";
  Bytes inline_ = "BI /W 1 /H 1 ID ";
  // No EI ever ends an inline image, so a search for it from each BI would run through all that is
  // left.
  for (int i = 0; i < 200000; ++i) inline_ += "BI /W 1 /H 1 /F /AHx ID x ";
  Bytes trailers;
  for (int i = 0; i < 200000; ++i) trailers += "trailer << /A (";
  Bytes streams;
  // The length resolves to 5 through object 9, but no endstream stands there. The search that
  // follows finds none either, and it must not be repeated in full for each of the objects.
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
                             // Each of these lines looks like the start of a document, so reading
                             // on to the end from every one of them would be quadratic.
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

}  // namespace
}  // namespace kartolov::deep
