// Encrypted PDFs: those the empty user password opens give what the same PDF gives unencrypted,
// in every revision and cipher of the standard security handler; those it does not open, and
// other handlers, are named and nothing encrypted in them is searched.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "pdf_test_support.h"
#include "text_container_support.h"

namespace kartolov::deep {
namespace {

using namespace pdf_test;
using NotOpenedSet = std::set<std::string>;  // "container (coding)"

const Bytes kGray = Varied(6 * 4, 3);     // 6 x 4, 8 bits
const Bytes kRgb = Varied(2 * 3 * 3, 4);  // 2 x 3
const Bytes kPalette = "\x10\x20\x30\xF0\xE0\xD0"s;

// The same objects plain (no locker) or encrypted by it: a JPEG, images of samples deflated
// with and without PNG's predictors, one with its palette in a string, a content stream, an
// object stream holding a colour space (its string decrypted with the stream, not again), and
// metadata.
Bytes Objects(const PdfLocker* locker, bool plainMetadata = false) {
  const auto sealed = [&](int number, const Bytes& plain) {
    return locker ? locker->Encrypted(number, plain) : plain;
  };
  const auto stream = [&](int number, const Bytes& entries, const Bytes& data) {
    return StreamObj(number, entries, sealed(number, data));
  };
  const Bytes held = "20 0 [/Indexed /DeviceRGB 1 <102030F0E0D0>]";
  return stream(3, " /Type /ObjStm /N 1 /First 5 /Filter /FlateDecode",
                Deflated(held, Wrapping::kZlib)) +
         stream(4,
                " /Subtype /Image /Width 5 /Height 3 /BitsPerComponent 8"
                " /ColorSpace /DeviceGray /Filter /DCTDecode",
                Jpeg()) +
         stream(5,
                " /Subtype /Image /Width 6 /Height 4 /BitsPerComponent 8 /ColorSpace /DeviceGray"
                " /Filter /FlateDecode /DecodeParms << /Predictor 15 /Columns 6 >>",
                Deflated(PngPredicted(kGray, 6, 1), Wrapping::kZlib)) +
         stream(6,
                " /Subtype /Image /Width 2 /Height 3 /BitsPerComponent 8 /ColorSpace /DeviceRGB"
                " /Filter /FlateDecode",
                Deflated(kRgb, Wrapping::kZlib)) +
         stream(7,
                " /Subtype /Image /Width 2 /Height 1 /BitsPerComponent 8 /ColorSpace"
                " [/Indexed /DeviceRGB 1 <" +
                    Hex(sealed(7, kPalette)) + "]",
                "\x01\x00"s) +
         stream(8, " /Filter /FlateDecode", Deflated("BT (Hello) Tj ET", Wrapping::kZlib)) +
         stream(9, " /Subtype /Image /Width 3 /Height 1 /BitsPerComponent 8 /ColorSpace 20 0 R",
                "\x00\x01\x01"s) +
         StreamObj(10, " /Type /Metadata /Subtype /XML /Filter /AHx",
                   plainMetadata ? Hex("<x:xmpmeta/>") : sealed(10, Hex("<x:xmpmeta/>"))) +
         Obj(1, "<< /Type /Catalog >>");
}

constexpr int kEncryptObject = 30;

Bytes Locked(const PdfLock& lock) {
  const PdfLocker locker(lock);
  return Pdf(Objects(&locker, !lock.encryptMetadata) + locker.EncryptObj(kEncryptObject),
             locker.Trailer(kEncryptObject));
}

std::unique_ptr<Reading> ReadWithPngs(const Bytes& pdf) {
  auto run = std::make_unique<Reading>();
  run->png = TinyPng();
  ReadInto(*run, pdf);
  return run;
}

// The images the maker was given, in order of their descriptions: those whose rows go into
// their PNG as they lie are made last in a plain document, at once where decrypted.
std::vector<std::string> Seen(const Reading& run) {
  std::vector<std::string> seen;
  for (const SeenImage& image : run.images)
    seen.push_back(std::to_string(image.image.width) + "x" + std::to_string(image.image.height) +
                   " samples " + Hex(image.samples) + " rows " + Hex(image.pngPredicted) +
                   " palette " + Hex(image.lookup));
  std::sort(seen.begin(), seen.end());
  return seen;
}

struct LockCase {
  const char* name;
  PdfLock lock;
};

const LockCase kOpenedByAnyone[] = {
    {"R2 RC4 40 bits", {2, 40, PdfCipher::kRc4, "", true}},
    {"R3 RC4 128 bits", {3, 128, PdfCipher::kRc4, "", true}},
    {"R3 RC4 56 bits", {3, 56, PdfCipher::kRc4, "", true}},
    {"R4 RC4 128 bits", {4, 128, PdfCipher::kRc4, "", true}},
    {"R4 AES-128", {4, 128, PdfCipher::kAes128, "", true}},
    {"R4 AES-128, metadata plain", {4, 128, PdfCipher::kAes128, "", false}},
    {"R5 AES-256", {5, 256, PdfCipher::kAes256, "", true}},
    {"R6 AES-256", {6, 256, PdfCipher::kAes256, "", true}},
};

TEST(PdfSecurity, GivesWhatThePlainDocumentGivesInEveryRevisionAndCipher) {
  const auto plain = ReadWithPngs(Pdf(Objects(nullptr)));
  ASSERT_EQ(plain->images.size(), 4u);
  ASSERT_EQ(Steps(plain->sink.streams), (StepList{"pdf:obj 3", "pdf:obj 8", "pdf:obj 10"}));
  for (const LockCase& c : kOpenedByAnyone) {
    const Bytes pdf = Locked(c.lock);
    const auto run = ReadWithPngs(pdf);
    EXPECT_EQ(Seen(*run), Seen(*plain)) << c.name;
    ASSERT_EQ(Steps(run->sink.streams), Steps(plain->sink.streams)) << c.name;
    for (std::size_t i = 0; i < run->sink.streams.size(); ++i)
      EXPECT_EQ(run->sink.streams[i].bytes, plain->sink.streams[i].bytes) << c.name << " " << i;
    // The JPEG lies in the plain document as it is, for the pass over the data; decrypted, the
    // reader gives it.
    ASSERT_EQ(run->sink.pictures.size(), plain->sink.pictures.size() + 1) << c.name;
    EXPECT_EQ(run->sink.pictures[0].step, "pdf:obj 4") << c.name;
    EXPECT_EQ(run->sink.pictures[0].bytes, Jpeg()) << c.name;
    EXPECT_STREQ(run->sink.rebuilt[0].ext, ".jpg") << c.name;
    EXPECT_TRUE(run->sink.rebuilt[0].carried.empty()) << c.name << ": it lies nowhere as it is";
    EXPECT_TRUE(run->sink.unread.empty()) << c.name;
    EXPECT_TRUE(run->sink.notOpened.empty()) << c.name;
    EXPECT_EQ(pdf.find("Hello"), npos) << c.name << ": the content is encrypted";
  }
}

TEST(PdfSecurity, LeadsDeepModeToWriteThePlainDocumentsPicturesByteForByte) {
  std::string notes;
  const auto plain = text_test::WrittenByDeepMode(Pdf(Objects(nullptr)), &notes);
  ASSERT_EQ(plain.size(), 5u) << "the JPEG and four PNGs";
  EXPECT_EQ(std::count_if(plain.begin(), plain.end(),
                          [](const auto& file) { return file.second == Jpeg(); }),
            1);
  for (const LockCase& c : kOpenedByAnyone) {
    EXPECT_EQ(text_test::WrittenByDeepMode(Locked(c.lock), &notes), plain) << c.name;
    EXPECT_EQ(notes, "") << c.name;
  }
}

TEST(PdfSecurity, SearchesNothingEncryptedWithoutTheUserPasswordAndSaysSo) {
  for (const LockCase& c : kOpenedByAnyone) {
    PdfLock lock = c.lock;
    lock.userPassword = "secret";
    const PdfLocker locker(lock);
    // What is no ciphertext is read all the same: a stream whose own crypt filter is Identity,
    // and metadata the dictionary leaves plain.
    const Bytes identity =
        StreamObj(11, " /Filter [/Crypt /AHx] /DecodeParms [<< /Name /Identity >> null]",
                  Hex("in the clear"));
    const bool cryptFilters = lock.revision >= 4;
    const auto run =
        Read(Pdf(Objects(&locker, !lock.encryptMetadata) + (cryptFilters ? identity : "") +
                     locker.EncryptObj(kEncryptObject),
                 locker.Trailer(kEncryptObject)));
    EXPECT_EQ(run->sink.notOpened, (NotOpenedSet{"pdf (password)"})) << c.name;
    EXPECT_TRUE(run->sink.pictures.empty()) << c.name;
    EXPECT_TRUE(run->images.empty()) << c.name;
    std::vector<std::string> plain;
    if (!lock.encryptMetadata) plain.push_back("pdf:obj 10 <x:xmpmeta/>");
    if (cryptFilters) plain.push_back("pdf:obj 11 in the clear");
    std::vector<std::string> given;
    for (const auto& stream : run->sink.streams) given.push_back(stream.step + " " + stream.bytes);
    EXPECT_EQ(given, plain) << c.name;
  }
}

TEST(PdfSecurity, NamesTheHandlersAndMethodsItDoesNotUndo) {
  const Bytes stream = StreamObj(4, " /Filter /AHx", Hex("ciphertext"));
  const struct {
    const char* encrypt;
    const char* named;
  } cases[] = {
      {"/Filter /Adobe.PubSec /V 4 /CF << /DefaultCryptFilter << /CFM /AESV2 >> >>"
       " /StmF /DefaultCryptFilter /Recipients [<00>]",
       "Adobe.PubSec"},
      {"/Filter /Standard /V 4 /R 4 /CF << /StdCF << /CFM /Fancy >> >> /StmF /StdCF", "Fancy"},
      {"/Filter /Standard /V 3 /R 3", "V 3"},
      {"/Filter /Standard /V 2 /R 7", "R 7"},
  };
  for (const auto& c : cases) {
    const auto run = Read(Pdf(stream + Obj(9, "<< "s + c.encrypt + " >>"),
                              "<< /Root 1 0 R /Encrypt 9 0 R /ID [<00><00>] >>"));
    EXPECT_EQ(run->sink.notOpened, (NotOpenedSet{"pdf ("s + c.named + ")"})) << c.encrypt;
    EXPECT_TRUE(run->sink.streams.empty()) << c.encrypt;
    EXPECT_EQ(run->sink.decoded, 0u) << c.encrypt;
  }
}

TEST(PdfSecurity, TakesTheEncryptionFromACrossReferenceStreamWhichItselfIsPlain) {
  const PdfLocker locker({6, 256, PdfCipher::kAes256, "", true});
  const Bytes trailer = locker.Trailer(kEncryptObject);
  const Bytes xrefEntries =
      " /Type /XRef /W [1 2 1] " + trailer.substr(3, trailer.size() - 6) + " /Filter /FlateDecode";
  const Bytes pdf =
      "%PDF-1.7\n" + StreamObj(4, " /Filter /AHx", locker.Encrypted(4, Hex("decrypted"))) +
      locker.EncryptObj(kEncryptObject) +
      StreamObj(40, xrefEntries, Deflated("rows", Wrapping::kZlib)) + "startxref\n0\n%%EOF\n";
  const auto run = Read(pdf);
  ASSERT_EQ(Steps(run->sink.streams), (StepList{"pdf:obj 4", "pdf:obj 40"}));
  EXPECT_EQ(run->sink.streams[0].bytes, "decrypted");
  EXPECT_EQ(run->sink.streams[1].bytes, "rows");
}

TEST(PdfSecurity, CountsTheWorkOfRevision6sKeyAsDecoding) {
  const Bytes pdf = Locked({6, 256, PdfCipher::kAes256, "", true});
  // Two hashes of at least 64 rounds, each encrypting 64 copies of a 32-byte hash or longer.
  EXPECT_GE(Read(pdf)->sink.decoded, std::size_t{2 * 64 * 64 * 32});
  const auto spent = Read(pdf, 0);
  EXPECT_EQ(spent->sink.unread, std::multiset<Unread>{Unread::kBudgetSpent});
  EXPECT_TRUE(spent->sink.notOpened.empty());
  EXPECT_TRUE(spent->sink.streams.empty());
  EXPECT_TRUE(spent->sink.pictures.empty());
}

}  // namespace
}  // namespace kartolov::deep
