// Pictures split over a disk image by a gap of other clusters, put back together by content:
// the bench's own PNG and JPEG pictures laid out cluster by cluster between clusters of noise.

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "deep/gaps.h"
#include "deep/kinds/gif.h"
#include "deep/kinds/jpeg.h"
#include "deep/kinds/png.h"
#include "disk_images.h"
#include "ext_test_support.h"
#include "pictures.h"

namespace kartolov::deep {
namespace {

using bench::Bytes;

// A kind's candidates as the search's index gives them: every place its signature lies whole.
NextCandidate Candidates(const Bytes& image, ByteView signature) {
  return [&image, signature](std::size_t from) {
    const auto at = std::search(image.begin() + std::min(from, image.size()), image.end(),
                                signature.begin(), signature.end());
    return static_cast<std::size_t>(at - image.begin());
  };
}
constexpr std::size_t kCluster = 512;

// Clusters of random bytes, such as another file's compressed data.
Bytes Noise(std::size_t clusters, unsigned seed) {
  bench::Random random(seed);
  Bytes out(clusters * kCluster);
  for (std::uint8_t& b : out) b = static_cast<std::uint8_t>(random());
  return out;
}

// The picture laid out from cluster 2 of an image: its clusters cut after each of `cuts`
// (counted in clusters of the picture), each cut followed by `gap` clusters of noise, the image's
// clusters before and after it noise too.
Bytes LaidOut(const Bytes& picture, const std::vector<std::size_t>& cuts, std::size_t gap) {
  Bytes image = Noise(2, 100);
  std::size_t from = 0;
  unsigned seed = 200;
  for (const std::size_t cut : cuts) {
    const std::size_t to = cut * kCluster;
    image.insert(image.end(), picture.begin() + static_cast<std::ptrdiff_t>(from),
                 picture.begin() + static_cast<std::ptrdiff_t>(to));
    const Bytes noise = Noise(gap, seed++);
    image.insert(image.end(), noise.begin(), noise.end());
    from = to;
  }
  image.insert(image.end(), picture.begin() + static_cast<std::ptrdiff_t>(from), picture.end());
  image.resize((image.size() + kCluster - 1) / kCluster * kCluster, 0);
  const Bytes after = Noise(3, 300);
  image.insert(image.end(), after.begin(), after.end());
  return image;
}

struct GapCase {
  std::string name;
  Bytes picture;
  std::vector<std::size_t> cuts;
  std::size_t gap;
  bool rebuilt;
};

Bytes Png(unsigned seed, int width, int height) {
  bench::Random random(seed);
  return bench::MakePng(random, width, height);
}
// The PNG with its one IDAT chunk split into chunks of `size` bytes of data.
Bytes Rechunked(const Bytes& png, std::size_t size) {
  const auto be32 = [&](std::size_t at) {
    return std::uint32_t{png[at]} << 24 | std::uint32_t{png[at + 1]} << 16 |
           std::uint32_t{png[at + 2]} << 8 | png[at + 3];
  };
  const auto put32 = [](Bytes& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
      out.push_back(static_cast<std::uint8_t>(v >> shift));
  };
  Bytes out(png.begin(), png.begin() + 8 + 25);  // signature and IHDR
  const std::size_t idat = out.size(), length = be32(idat);
  for (std::size_t from = 0; from < length; from += size) {
    const std::size_t n = std::min(size, length - from);
    Bytes chunk{'I', 'D', 'A', 'T'};
    chunk.insert(chunk.end(), png.begin() + static_cast<std::ptrdiff_t>(idat + 8 + from),
                 png.begin() + static_cast<std::ptrdiff_t>(idat + 8 + from + n));
    put32(out, static_cast<std::uint32_t>(n));
    out.insert(out.end(), chunk.begin(), chunk.end());
    put32(out, static_cast<std::uint32_t>(crc32(0, chunk.data(), static_cast<uInt>(chunk.size()))));
  }
  out.insert(out.end(), png.begin() + static_cast<std::ptrdiff_t>(idat + 12 + length), png.end());
  return out;
}
Bytes Gif(unsigned seed, int width, int height) {
  bench::Random random(seed);
  return bench::MakeGif(random, width, height);
}
Bytes Jpeg(unsigned seed, int width, int height, int restartInterval = 0) {
  bench::Random random(seed);
  return bench::MakeJpegWithRestarts(random, width, height, restartInterval);
}

TEST(GapCarving, RebuildsPicturesSplitByGapsOfOtherClusters) {
  const Bytes png = Png(1, 40, 30);  // about 3.6 KB: 8 clusters
  const Bytes chunks = Rechunked(png, 1000);
  const Bytes jpeg = Jpeg(2, 512, 512);  // 4096 blocks: about 13 clusters
  const Bytes restarts = Jpeg(3, 512, 512, 8);
  const Bytes gif = Gif(4, 96, 64);  // about 4.2 KB: 9 clusters
  const GapLimits limits{64, 2, 32};
  const std::vector<GapCase> cases = {
      {"PNG, one gap", png, {3}, 5, true},
      {"PNG, gap of one cluster", png, {1}, 1, true},
      {"PNG, two gaps in two chunks", chunks, {2, 5}, 4, true},
      // One CRC over three parts is not looked for.
      {"PNG, two gaps in one chunk", png, {2, 5}, 4, false},
      {"PNG, gap longer than looked for", png, {3}, 65, false},
      {"JPEG, one gap", jpeg, {2}, 7, true},
      {"JPEG, gap of one cluster", jpeg, {4}, 1, true},
      {"JPEG, two gaps", jpeg, {1, 8}, 3, true},
      {"JPEG with restart markers, one gap", restarts, {3}, 9, true},
      {"JPEG, gap longer than looked for", jpeg, {2}, 65, false},
      {"GIF, one gap", gif, {3}, 5, true},
      {"GIF, gap of one cluster", gif, {1}, 1, true},
      {"GIF, two gaps", gif, {2, 6}, 3, true},
      // Its sub-blocks of 255 bytes keep step with clusters of 512: without the second
      // fragment the blocks hold together, the pixels come short.
      {"GIF, three gaps: one more than looked for", gif, {2, 4, 6}, 3, false},
      {"GIF, gap longer than looked for", gif, {3}, 65, false},
  };
  for (const GapCase& c : cases) {
    ASSERT_GT(c.picture.size(), (c.cuts.back() + 1) * kCluster) << c.name;
    const Bytes image = LaidOut(c.picture, c.cuts, c.gap);
    const std::size_t start = 2 * kCluster;
    const bool isPng = c.picture[0] == 0x89, isGif = c.picture[0] == 'G';
    const DeepKind& kind = isPng ? kDeepPng : isGif ? kDeepGif : kDeepJpeg;
    // As it lies, the picture is broken: its front is no picture to write.
    EXPECT_FALSE(kind.Measure(image, start, nullptr)) << c.name;
    GapCarver carver(image, {{kCluster, 0}}, limits);
    const auto picture = isPng ? carver.Png(start) : isGif ? carver.Gif(start) : carver.Jpeg(start);
    ASSERT_EQ(picture.has_value(), c.rebuilt) << c.name;
    if (!picture) continue;
    EXPECT_EQ(picture->bytes, c.picture) << c.name;
    EXPECT_EQ(std::string(picture->ext), kind.Ext) << c.name;
    ASSERT_EQ(picture->carried.size(), c.cuts.size() + 1) << c.name;
    EXPECT_EQ(picture->carried.front().start, start) << c.name;
  }
}

// The JPEG checks of candidates decode within what they may: with nothing to spend, none is made.
TEST(GapCarving, DecodesNoMoreThanItsBudget) {
  const Bytes jpeg = Jpeg(9, 512, 512);
  const Bytes image = LaidOut(jpeg, {2}, 3);
  GapCarver spent(image, {{kCluster, 0}}, GapLimits{64, 2, 32, 0, 0});
  EXPECT_FALSE(spent.Jpeg(2 * kCluster));
  GapCarver enough(image, {{kCluster, 0}}, GapLimits{64, 2, 32, 1 << 20, 0});
  EXPECT_TRUE(enough.Jpeg(2 * kCluster));
}

// A picture whose walk breaks with nothing apt after it, or that lies whole, is not rebuilt; the
// search of a whole image gives each split picture once, and none of those found whole.
TEST(GapCarving, FindsTheSplitPicturesOfAWholeImageOnce) {
  const Bytes png = Png(4, 40, 30), jpeg = Jpeg(5, 512, 256), whole = Jpeg(6, 64, 64);
  Bytes image = LaidOut(png, {3}, 6);
  const std::size_t jpegAt = image.size();
  const Bytes second = LaidOut(jpeg, {2}, 4);
  image.insert(image.end(), second.begin(), second.end());
  const std::size_t gifAt = image.size();
  const Bytes gif = Gif(12, 96, 64), laidGif = LaidOut(gif, {4}, 2);
  image.insert(image.end(), laidGif.begin(), laidGif.end());
  const std::size_t wholeAt = image.size();
  image.insert(image.end(), whole.begin(), whole.end());
  const Bytes cut = Jpeg(7, 512, 256);  // its back never comes
  image.insert(image.end(), cut.begin(), cut.begin() + 3 * kCluster);
  const Bytes tail = Noise(8, 400);
  image.insert(image.end(), tail.begin(), tail.end());

  const auto found = MeasureJpeg(image, wholeAt);
  ASSERT_TRUE(found);
  const std::vector<RebuiltPicture> rebuilt =
      ReassembleAll(image, {*found}, Candidates(image, kPngSignature),
                    Candidates(image, kJpegSignature), Candidates(image, kGifSignature));
  ASSERT_EQ(rebuilt.size(), 3u);
  EXPECT_EQ(rebuilt[0].bytes, png);
  EXPECT_EQ(rebuilt[1].bytes, jpeg);
  EXPECT_EQ(rebuilt[1].carried.front().start, jpegAt + 2 * kCluster);
  EXPECT_EQ(rebuilt[2].bytes, gif);
  EXPECT_EQ(rebuilt[2].carried.front().start, gifAt + 2 * kCluster);
  EXPECT_TRUE(ReassembleAll(image, {*found}, {}, {}).empty());
}

// Two photos written cluster by cluster alongside each other: the front of one, the front of the
// other, then each one's back. The clusters of the first one rebuilt continue no other.
TEST(GapCarving, RebuildsTwoPicturesInterleaved) {
  const Bytes a = Jpeg(10, 512, 512), b = Jpeg(11, 512, 384);
  const auto part = [](const Bytes& p, std::size_t from, std::size_t to) {
    to = std::min(to, p.size());
    Bytes out(p.begin() + static_cast<std::ptrdiff_t>(from),
              p.begin() + static_cast<std::ptrdiff_t>(to));
    out.resize((out.size() + kCluster - 1) / kCluster * kCluster, 0);
    return out;
  };
  Bytes image;
  for (const Bytes& piece : {part(a, 0, 3 * kCluster), part(b, 0, 2 * kCluster),
                             part(a, 3 * kCluster, a.size()), part(b, 2 * kCluster, b.size())})
    image.insert(image.end(), piece.begin(), piece.end());
  const std::vector<RebuiltPicture> rebuilt =
      ReassembleAll(image, {}, {}, Candidates(image, kJpegSignature));
  ASSERT_EQ(rebuilt.size(), 2u);
  EXPECT_EQ(rebuilt[0].bytes, a);
  EXPECT_EQ(rebuilt[1].bytes, b);
}

// The cluster size and where clusters begin, from a FAT boot sector at the start of the data.
TEST(GapCarving, TakesTheClustersOfAFatVolumeAtTheStart) {
  Bytes boot(4096, 0);
  boot[11] = 0x00, boot[12] = 0x02;  // 512 bytes a sector
  boot[13] = 4;                      // 4 sectors a cluster
  boot[14] = 1;                      // 1 reserved sector
  boot[16] = 2;                      // 2 FATs
  boot[17] = 0x00, boot[18] = 0x02;  // 512 root entries: 32 sectors
  boot[22] = 9;                      // 9 sectors a FAT
  boot[510] = 0x55, boot[511] = 0xAA;
  const auto grids = ClusterGridsOf(boot);
  ASSERT_EQ(grids.size(), 1u);
  EXPECT_EQ(grids[0].size, 2048u);
  EXPECT_EQ(grids[0].origin, (1u + 2 * 9 + 32) * 512);
  const auto none = ClusterGridsOf(Bytes(4096, 0));
  ASSERT_EQ(none.size(), 2u);
  EXPECT_EQ(none[0].size, 512u);
  EXPECT_EQ(none[1].size, 4096u);
}

// On a disk, each partition's volume has its clusters from its own start: an MBR's primary and
// logical partitions, a GPT's entries; then the sector and 4 KiB grids from the disk's start.
TEST(GapCarving, TakesTheClustersOfEachPartitionsVolume) {
  using namespace bench::disk;  // NOLINT: the image builders
  const auto bytes = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
  FatImage fat16(16, 5000, 64), fat12(12, 200, 64);
  ExfatImage exfat(64);
  const std::uint64_t fat16Heap = fat16.ClusterAt(2), fat12Heap = fat12.ClusterAt(2),
                      exfatHeap = exfat.ClusterAt(2);
  std::vector<std::size_t> mbrAt, gptAt;
  const Bytes mbr = bytes(DiskWithMbr({{0x06, fat16.image}, {0x83, std::string(4096, 'x')}},
                                      {{0x01, fat12.image}}, &mbrAt));
  const ext_build::Image ext(4096);
  const Bytes gpt = bytes(
      DiskWithGpt({{0, exfat.image}, {0, std::string(ext.bytes().begin(), ext.bytes().end())}},
                  kSector, &gptAt));
  struct Case {
    const char* what;
    const Bytes& disk;
    std::vector<std::pair<std::size_t, std::uint64_t>> grids;  // size, origin
  };
  const std::vector<Case> cases = {
      {"MBR: a FAT16 primary, no volume, a logical FAT12",
       mbr,
       {{512, mbrAt[0] + fat16Heap}, {512, mbrAt[2] + fat12Heap}, {512, 0}, {4096, 0}}},
      {"GPT: an exFAT, an ext volume of 4 KiB blocks",
       gpt,
       {{512, gptAt[0] + exfatHeap}, {4096, gptAt[1]}, {512, 0}, {4096, 0}}},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<std::size_t, std::uint64_t>> grids;
    for (const ClusterGrid& grid : ClusterGridsOf(c.disk))
      grids.emplace_back(grid.size, grid.origin);
    EXPECT_EQ(grids, c.grids) << c.what;
  }
}

}  // namespace
}  // namespace kartolov::deep
