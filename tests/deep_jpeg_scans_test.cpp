// JPEG's Huffman-coded scans decoded to their ends: pictures of the bench's own encoder, whole,
// with restart markers, and cut, spliced or changed where a fragment of another file would be.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "deep/kinds/jpeg.h"
#include "deep/kinds/jpeg_scans.h"
#include "photo_jpeg.h"
#include "pictures.h"

namespace kartolov::deep {
namespace {

using bench::Bytes;

Bytes Picture(unsigned seed, int width, int height, int restartInterval = 0) {
  bench::Random random(seed);
  return bench::MakeJpegWithRestarts(random, width, height, restartInterval);
}
// Three components with AC coefficients, as a camera's.
Bytes Photo(unsigned seed, int width, int height, int restartInterval = 0) {
  bench::Random random(seed);
  return bench::MakePhotoJpeg(random, width, height, restartInterval);
}
Bytes Progressive(unsigned seed, int width, int height) {
  bench::Random random(seed);
  return bench::MakeProgressivePhotoJpeg(random, width, height);
}

// The offset of the first marker with this code after the scan header.
std::size_t MarkerAt(const Bytes& jpeg, std::uint8_t code) {
  for (std::size_t i = 0; i + 1 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == code) return i;
  return jpeg.size();
}

Bytes Spliced(const Bytes& front, const Bytes& back, std::size_t at) {
  Bytes out(front.begin(), front.begin() + static_cast<std::ptrdiff_t>(at));
  out.insert(out.end(), back.begin() + static_cast<std::ptrdiff_t>(at), back.end());
  return out;
}

Bytes WithHeight(Bytes jpeg, std::uint16_t height) {
  const std::size_t sof = MarkerAt(jpeg, 0xC0);
  jpeg[sof + 5] = static_cast<std::uint8_t>(height >> 8);
  jpeg[sof + 6] = static_cast<std::uint8_t>(height);
  return jpeg;
}

Bytes Swapped(Bytes jpeg, std::uint8_t a, std::uint8_t b) {
  std::swap(jpeg[MarkerAt(jpeg, a) + 1], jpeg[MarkerAt(jpeg, b) + 1]);
  return jpeg;
}

Bytes Without(Bytes jpeg, std::size_t at, std::size_t count) {
  jpeg.erase(jpeg.begin() + static_cast<std::ptrdiff_t>(at),
             jpeg.begin() + static_cast<std::ptrdiff_t>(at + count));
  return jpeg;
}

Bytes WithFrameMarker(Bytes jpeg, std::uint8_t code) {
  jpeg[MarkerAt(jpeg, 0xC0) + 1] = code;
  return jpeg;
}

struct ScanCase {
  std::string name;
  Bytes jpeg;
  ScanVerdict verdict;
  // With kBroken, where the decoding must have stopped: [from, to).
  std::size_t from = 0, to = 0;
};

TEST(JpegScans, DecodeWholeScansAndFindWhereBrokenOnesStop) {
  const Bytes a = Picture(1, 96, 80), b = Picture(2, 96, 96);
  const Bytes restarts = Picture(3, 64, 48, 5);
  const std::size_t half = a.size() / 2;
  const std::size_t rst1 = MarkerAt(restarts, 0xD1);
  const std::size_t dht = MarkerAt(a, 0xC4);
  const std::size_t tables = MarkerAt(a, 0xDA) - dht;
  const Bytes photo = Photo(7, 200, 120), other = Photo(8, 200, 136);
  const Bytes photoRestarts = Photo(9, 96, 64, 3);
  const std::size_t photoRst = MarkerAt(photoRestarts, 0xD2);
  const Bytes progressive = Progressive(16, 120, 80), otherProgressive = Progressive(17, 120, 80);
  const std::vector<ScanCase> cases = {
      {"baseline", a, ScanVerdict::kWhole},
      {"photo", photo, ScanVerdict::kWhole},
      {"photo with restart markers", photoRestarts, ScanVerdict::kWhole},
      {"photo, front of one, back of another", Spliced(photo, other, photo.size() / 3),
       ScanVerdict::kBroken, photo.size() / 3, other.size()},
      {"photo cut short", Bytes(photo.begin(), photo.end() - 300), ScanVerdict::kBroken,
       photo.size() - 320, photo.size() - 299},
      {"photo, a restart marker left out", Without(photoRestarts, photoRst, 2),
       ScanVerdict::kBroken, photoRst - 8, photoRst + 1},
      {"progressive photo", progressive, ScanVerdict::kWhole},
      {"progressive, front of one, back of another",
       Spliced(progressive, otherProgressive, progressive.size() / 2), ScanVerdict::kBroken,
       progressive.size() / 2, otherProgressive.size()},
      {"progressive cut short", Bytes(progressive.begin(), progressive.end() - 100),
       ScanVerdict::kBroken, progressive.size() - 120, progressive.size() - 99},
      {"restart markers", restarts, ScanVerdict::kWhole},
      {"a sixteenth of the blocks", Picture(4, 16, 8), ScanVerdict::kWhole},
      // Huffman codes fall into step again soon after a splice: where the two pictures' data
      // differ in how many blocks a byte holds, the blocks' count ends the decoding, later.
      {"front of one, back of a larger one", Spliced(a, b, half), ScanVerdict::kBroken, half,
       b.size()},
      {"front of one, back of a larger one, late", Spliced(a, b, a.size() - 40),
       ScanVerdict::kBroken, a.size() - 40, b.size()},
      {"front of a larger one, back of another", Spliced(b, a, half), ScanVerdict::kBroken, half,
       a.size()},
      {"restart markers out of order", Swapped(restarts, 0xD1, 0xD2), ScanVerdict::kBroken, rst1,
       rst1 + 1},
      {"a restart marker left out", Without(restarts, rst1, 2), ScanVerdict::kBroken, rst1,
       rst1 + 1},
      {"frame taller than the scan", WithHeight(a, 88), ScanVerdict::kBroken, a.size() - 8,
       a.size()},
      {"frame shorter than the scan", WithHeight(a, 72), ScanVerdict::kBroken, 0, a.size() - 2},
      {"arithmetic coding", WithFrameMarker(a, 0xC9), ScanVerdict::kNotChecked},
      {"lossless", WithFrameMarker(a, 0xC3), ScanVerdict::kNotChecked},
      {"tables left to the decoder", Without(a, dht, tables), ScanVerdict::kNotChecked},
  };
  for (const ScanCase& c : cases) {
    const ScanCheck check = CheckJpegScans(c.jpeg, 0);
    EXPECT_EQ(check.verdict, c.verdict) << c.name;
    if (c.verdict != ScanVerdict::kBroken) continue;
    EXPECT_GE(check.brokenAt, c.from) << c.name;
    EXPECT_LT(check.brokenAt, c.to) << c.name;
  }
}

// The check given its bytes in parts, waiting between them, says what it says of them at once:
// the same verdict, at the same place counted in the bytes after the wait.
TEST(JpegScans, DecodeInPartsAsAtOnce) {
  const Bytes photo = Photo(10, 160, 96), restarts = Photo(11, 160, 96, 2);
  const std::vector<std::pair<std::string, Bytes>> pictures = {
      {"photo", photo},
      {"photo with restart markers", restarts},
      {"photo spliced", Spliced(photo, Photo(12, 160, 112), photo.size() / 2)},
      {"flat tiles", Picture(13, 64, 64)},
      {"progressive photo", Progressive(18, 96, 64)},
      {"photo cut in its header", Bytes(photo.begin(), photo.begin() + 150)},
  };
  for (const auto& [name, jpeg] : pictures) {
    const ScanCheck whole = CheckJpegScans(jpeg, 0);
    for (std::size_t split = 1; split < jpeg.size(); split += 97) {
      ScanDecoding decoding(jpeg, 0);
      const auto early = decoding.DecodeTo(split, false);
      ScanCheck check;
      std::size_t shift = 0;  // where the bytes it reads begin in the picture's
      if (early) {
        check = *early;
      } else {
        decoding.ContinueWith(ByteView(jpeg).subspan(split));
        shift = split - decoding.Held();
        const auto rest = decoding.DecodeTo(decoding.Held() + (jpeg.size() - split), true);
        ASSERT_TRUE(rest) << name << " " << split;
        check = *rest;
      }
      ASSERT_EQ(check.verdict, whole.verdict) << name << " " << split;
      if (whole.verdict == ScanVerdict::kBroken && check.brokenAt != 0) {
        EXPECT_EQ(check.brokenAt + shift, whole.brokenAt) << name << " " << split;
      }
      if (whole.verdict == ScanVerdict::kWhole) {
        EXPECT_EQ(check.end + shift, jpeg.size()) << name << " " << split;
      }
    }
  }
}

// A copy made while it waits goes on apart: the original with the picture's own back, the copy
// with another's, which breaks it.
TEST(JpegScans, CopiesOfADecodingGoOnApart) {
  const Bytes a = Photo(14, 128, 128), b = Photo(15, 128, 128);
  const std::size_t split = a.size() / 2;
  ScanDecoding front(a, 0);
  ASSERT_FALSE(front.DecodeTo(split, false));
  ScanDecoding other = front;
  front.ContinueWith(ByteView(a).subspan(split));
  other.ContinueWith(ByteView(b).subspan(split));
  // Copied again once they read their own bytes.
  ScanDecoding frontCopy = front, otherCopy = other;
  const auto own = frontCopy.DecodeTo(frontCopy.Held() + a.size() - split, true);
  const auto foreign = otherCopy.DecodeTo(otherCopy.Held() + b.size() - split, true);
  ASSERT_TRUE(own && foreign);
  EXPECT_EQ(own->verdict, ScanVerdict::kWhole);
  EXPECT_EQ(foreign->verdict, ScanVerdict::kBroken);
  EXPECT_GE(foreign->brokenAt, other.Held());
}

// A spliced picture's segments are in order up to the second one's end marker: deep mode's walk
// takes it only where its scan decodes, with or without what earlier walks found.
TEST(JpegScans, KeepDeepModeFromTakingASplicedPicture) {
  const Bytes a = Picture(5, 128, 64, 4), b = Picture(6, 128, 96, 4);
  for (const std::size_t at : {a.size() / 3, a.size() / 2, a.size() - 30}) {
    const Bytes spliced = Spliced(a, b, at);
    Bytes data = a;
    data.insert(data.end(), spliced.begin(), spliced.end());
    WalkMemo memo;
    EXPECT_FALSE(MeasureJpeg(spliced, 0)) << at;
    EXPECT_TRUE(MeasureJpeg(data, 0, &memo)) << at;
    EXPECT_FALSE(MeasureJpeg(data, a.size(), &memo)) << at;
  }
  const auto whole = MeasureJpeg(a, 0);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->length, a.size());
}

}  // namespace
}  // namespace kartolov::deep
