// Writes the encrypted seed inputs of the PDF reader's fuzzer into the folder named on the
// command line: one small PDF for each revision and cipher of the standard security handler,
// one locked by a user password, built by the tests' own encrypting writer. make-pdf-seeds runs
// it after writing the plain seeds.

#include <cstdio>
#include <filesystem>

#include "pdf_test_support.h"

using namespace kartolov::deep;
using namespace kartolov::deep::pdf_test;

namespace {

// A JPEG, an image with PNG-predicted rows, one with its palette in a string, a content stream
// and a stream whose own crypt filter is Identity, each encrypted by the locker.
Bytes Locked(const PdfLock& lock) {
  const PdfLocker locker(lock);
  const auto stream = [&](int number, const Bytes& entries, const Bytes& data) {
    return StreamObj(number, entries, locker.Encrypted(number, data));
  };
  const Bytes gray = Varied(6 * 4, 3);
  Bytes indexed = " /Subtype /Image /Width 2 /Height 1 /BitsPerComponent 8 /ColorSpace";
  indexed += " [/Indexed /DeviceRGB 1 <";
  indexed += Hex(locker.Encrypted(6, "\x10\x20\x30\xF0\xE0\xD0"));
  indexed += "]";
  const Bytes objects =
      stream(4, " /Subtype /Image /Width 5 /Height 3 /Filter /DCTDecode", Jpeg()) +
      stream(5,
             " /Subtype /Image /Width 6 /Height 4 /BitsPerComponent 8 /ColorSpace /DeviceGray"
             " /Filter /FlateDecode /DecodeParms << /Predictor 15 /Columns 6 >>",
             Deflated(PngPredicted(gray, 6, 1), Wrapping::kZlib)) +
      stream(6, indexed, "\x01\x00"s) +
      stream(7, " /Filter /FlateDecode", Deflated("BT (Hello) Tj ET", Wrapping::kZlib)) +
      StreamObj(8, " /Filter [/Crypt /AHx] /DecodeParms [<< /Name /Identity >> null]",
                Hex("in the clear"));
  return Pdf(objects + locker.EncryptObj(9), locker.Trailer(9));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_pdf_crypt_seeds FOLDER\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder);
  const struct {
    const char* name;
    PdfLock lock;
  } seeds[] = {
      {"encrypted-r2-rc4-40.pdf", {2, 40, PdfCipher::kRc4, "", true}},
      {"encrypted-r3-rc4-128.pdf", {3, 128, PdfCipher::kRc4, "", true}},
      {"encrypted-r4-rc4-128.pdf", {4, 128, PdfCipher::kRc4, "", true}},
      {"encrypted-r4-aes-128.pdf", {4, 128, PdfCipher::kAes128, "", false}},
      {"encrypted-r5-aes-256.pdf", {5, 256, PdfCipher::kAes256, "", true}},
      {"encrypted-r6-aes-256.pdf", {6, 256, PdfCipher::kAes256, "", true}},
      {"encrypted-r6-password.pdf", {6, 256, PdfCipher::kAes256, "secret", true}},
  };
  for (const auto& seed : seeds) kartolov::test::WriteFile(folder / seed.name, Locked(seed.lock));
  return 0;
}
