// The ext2/3/4 reader: every file reached from the root read through its extents, its block map
// or its inode (inline data), holes as zeros, deleted inodes whose extents survive, under the
// names their directories give; and maps that loop, directories that cycle and sizes that lie
// read once, in bounded time.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "container_test_support.h"
#include "deep/containers/filesystem/ext.h"
#include "ext_test_support.h"
#include "picture_support.h"
#include "text_container_support.h"

namespace kartolov::deep {
namespace {

using namespace ext_build;  // NOLINT: the builders are this test's vocabulary
using test::View;

// n bytes of a pattern that differs by seed, so that each file's bytes are its own.
Bytes Pattern(std::size_t n, char seed) {
  Bytes bytes(n, '\0');
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(seed + (i * 7 + i / 251) % 23);
  return bytes;
}

RecordingSink Opened(const Bytes& image, std::size_t allowance = std::size_t{1} << 30) {
  RecordingSink sink;
  sink.allowance = allowance;
  MakeExtReader(View(image))->Open(kExtSignatureAt, sink);
  return sink;
}

Inode File(std::uint64_t size, Bytes block, std::uint32_t flags = kExtentsFlag) {
  Inode inode;
  inode.size = size;
  inode.flags = flags;
  inode.block = std::move(block);
  return inode;
}

struct Expected {
  std::string step;
  std::string path;
  bool deleted = false;
  Bytes bytes;
};

// An image with one file of each way of holding its blocks, a deleted one whose name survives
// in its directory and one whose entry count ext4 cleared, one ext2 deleted (nothing left) and
// one ext2 deleted whose block map survives.
struct Sample {
  Image image;
  std::vector<Expected> expected;
  std::size_t fragmentedAt = 0, inlineAt = 0;
};

Sample MakeSample(std::uint32_t blockSize, bool is64) {
  Sample s{Image(blockSize, is64), {}, 0, 0};
  Image& im = s.image;
  const std::uint32_t bs = blockSize, f = im.FirstFree();
  im.PutDirectory(
      2, f, {{12, "home", 2}, {13, "b.bin"}, {14, "map.dat"}, {15, "small.txt"}, {16, "sparse"}}, 2,
      {{20, "gone.jpg"}});
  im.PutDirectory(12, f + 1, {{17, "u", 2}}, 2);
  im.PutDirectory(17, f + 2, {{18, "a.png"}}, 12, {{23, "old.png"}});

  const Bytes fragmented = Pattern(2 * bs + 100, 'a');  // blocks f+10, f+11, then f+20
  im.PutBlock(f + 10, fragmented.substr(0, 2 * bs));
  im.PutBlock(f + 20, fragmented.substr(2 * bs));
  im.PutInode(18, File(fragmented.size(), ExtentNode({{0, 2, f + 10}, {2, 1, f + 20}})));
  s.fragmentedAt = std::size_t{f + 10} * bs;

  const Bytes contiguous = Pattern(2 * bs - 7, 'b');
  im.PutBlock(f + 30, contiguous);
  im.PutInode(13, File(contiguous.size(), ExtentNode({{0, 2, f + 30}})));

  // 12 direct blocks, the 13th through the indirect block.
  const Bytes mapped = Pattern(13 * std::size_t{bs} - 5, 'c');
  std::vector<std::uint32_t> direct;
  for (std::uint32_t i = 0; i < 12; ++i) direct.push_back(f + 40 + i);
  im.PutBlock(f + 40, mapped.substr(0, 12 * std::size_t{bs}));
  Bytes indirect(bs, '\0');
  Put32(indirect, 0, f + 61);
  im.PutBlock(f + 60, indirect);
  im.PutBlock(f + 61, mapped.substr(12 * std::size_t{bs}));
  im.PutInode(14, File(mapped.size(), BlockMap(direct, f + 60), 0));

  const Bytes small = Pattern(80, 'd');
  Inode inlined = File(small.size(), small.substr(0, 60), kInlineFlag);
  inlined.inlineTail = small.substr(60);
  im.PutInode(15, inlined);
  s.inlineAt = im.InodeAt(15);

  const Bytes tail = Pattern(bs, 'e');
  im.PutBlock(f + 70, tail);
  im.PutInode(16, File(3 * std::size_t{bs}, ExtentNode({{2, 1, f + 70}})));

  const Bytes gone = Pattern(bs - 1, 'f');
  im.PutBlock(f + 80, gone);
  Inode deleted = File(gone.size(), ExtentNode({{0, 1, f + 80}}));
  deleted.links = 0;
  deleted.dtime = 1234567;
  im.PutInode(20, deleted);

  const Bytes cleared = Pattern(bs, 'g');
  im.PutBlock(f + 90, cleared);
  Inode emptied = File(0, ExtentNode({{0, 1, f + 90}}, 0, 60, 0));
  emptied.links = 0;
  emptied.dtime = 1234567;
  im.PutInode(21, emptied);

  const Bytes old = Pattern(bs / 2, 'h');
  im.PutBlock(f + 95, old);
  Inode oldInode = File(old.size(), ExtentNode({{0, 1, f + 95}}));
  oldInode.links = 0;
  im.PutInode(23, oldInode);

  Inode ext2Deleted = File(bs, BlockMap({}), 0);  // its block numbers zeroed on delete
  ext2Deleted.links = 0;
  ext2Deleted.dtime = 1234567;
  im.PutInode(22, ext2Deleted);

  // ext2 keeps a deleted file's block map: its two blocks, one apart, read through it.
  const Bytes mappedGone = Pattern(2 * std::size_t{bs} - 3, 'i');
  im.PutBlock(f + 100, mappedGone.substr(0, bs));
  im.PutBlock(f + 102, mappedGone.substr(bs));
  Inode ext2Kept = File(mappedGone.size(), BlockMap({f + 100, f + 102}), 0);
  ext2Kept.links = 0;
  ext2Kept.dtime = 1234567;
  im.PutInode(24, ext2Kept);

  s.expected = {
      {"ext:/b.bin", "/b.bin", false, contiguous},
      {"ext:/map.dat", "/map.dat", false, mapped},
      {"ext:/small.txt", "/small.txt", false, small},
      {"ext:/sparse", "/sparse", false, Bytes(2 * std::size_t{bs}, '\0') + tail},
      {"ext:/home/u/a.png", "/home/u/a.png", false, fragmented},
      {"ext:/gone.jpg", "/gone.jpg", true, gone},
      {"ext:inode 21", "", true, cleared},
      {"ext:/home/u/old.png", "/home/u/old.png", true, old},
      {"ext:inode 24", "", true, mappedGone},
  };
  return s;
}

void ExpectFiles(const RecordingSink& sink, const std::vector<Expected>& expected) {
  ASSERT_EQ(sink.streams.size(), expected.size()) << ::testing::PrintToString(Steps(sink.streams));
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].step);
    EXPECT_EQ(sink.streams[i].step, expected[i].step);
    EXPECT_EQ(sink.streams[i].path, expected[i].path);
    EXPECT_EQ(sink.streams[i].deleted, expected[i].deleted);
    EXPECT_TRUE(sink.streams[i].bytes == expected[i].bytes);
  }
}

struct Layout {
  std::uint32_t blockSize;
  bool is64;
};

class ExtLayouts : public ::testing::TestWithParam<Layout> {};

TEST_P(ExtLayouts, HandsEveryFileThroughItsOwnMapAndTheDeletedOnesWhoseExtentsSurvive) {
  const Sample s = MakeSample(GetParam().blockSize, GetParam().is64);
  const RecordingSink sink = Opened(s.image.bytes());
  ExpectFiles(sink, s.expected);
  EXPECT_TRUE(sink.unread.empty());
  for (const auto& held : sink.streams) {
    if (held.path == "/home/u/a.png") {
      EXPECT_EQ(held.place, s.fragmentedAt);
    }
    if (held.path == "/small.txt") {
      EXPECT_EQ(held.place, s.inlineAt);
    }
  }
  // Left out: the last byte of a.png's first run, of map.dat's direct blocks (its indirect
  // block follows them) and of the deleted block-mapped file's first block, and the rest of the
  // inline file's inode between its two parts.
  const std::size_t bs = GetParam().blockSize, f = s.image.FirstFree();
  std::set<std::size_t> between{(f + 12) * bs - 1, (f + 52) * bs - 1, (f + 101) * bs - 1};
  for (std::size_t at = s.inlineAt + 0x28 + 60; at < s.inlineAt + Image::kInodeSize - 20; ++at)
    between.insert(at);
  EXPECT_EQ(sink.leftOut, between);
  // copied: the fragmented, block-mapped, sparse and inline files; the rest are views
  EXPECT_EQ(sink.decoded, (2 * bs + 100) + (13 * bs - 5) + 80 + 3 * bs + (2 * bs - 3));
}

INSTANTIATE_TEST_SUITE_P(BlockSizesAndDescriptors, ExtLayouts,
                         ::testing::Values(Layout{1024, false}, Layout{4096, false},
                                           Layout{1024, true}, Layout{4096, true}));

TEST(ExtReader, OpensOnlyAtItsSuperblockAndOnlyOnce) {
  const Sample s = MakeSample(1024, false);
  RecordingSink sink;
  const auto reader = MakeExtReader(View(s.image.bytes()));
  reader->Open(kExtSignatureAt + 2, sink);
  EXPECT_TRUE(sink.ReportedNothing());
  reader->Open(kExtSignatureAt, sink);
  const std::size_t first = sink.Reports();
  EXPECT_GT(first, 0u);
  reader->Open(kExtSignatureAt, sink);
  EXPECT_EQ(sink.Reports(), first);

  // A superblock whose fields no ext file system has.
  for (const auto& [at, value] : std::vector<std::pair<std::size_t, std::uint32_t>>{
           {0x18, 10}, {0x20, 0}, {0x28, 0}, {0x28, 1u << 20}, {0x04, 1}, {0x00, 1u << 30}}) {
    Bytes bad = s.image.bytes();
    Put32(bad, 1024 + at, value);
    EXPECT_TRUE(Opened(bad).ReportedNothing()) << "field " << at << " = " << value;
  }
}

// One image built against the reader, and what it must still hand over.
struct Hostile {
  const char* name;
  void (*build)(Image&);
  std::vector<std::string> steps;
  bool broken;
};

const Hostile kHostile[] = {
    {"an extent index pointing at its own node",
     [](Image& im) {
       const std::uint32_t f = im.FirstFree();
       im.PutDirectory(2, f, {{12, "loop.png"}}, 2);
       im.PutBlock(f + 5, ExtentNode({{0, 0, f + 5}}, 1, im.blockSize()));
       im.PutInode(12, File(4 * im.blockSize(), ExtentNode({{0, 0, f + 5}}, 2)));
     },
     {},
     true},
    {"double indirect blocks pointing at themselves",
     [](Image& im) {
       const std::uint32_t f = im.FirstFree();
       im.PutDirectory(2, f, {{12, "loop.dat"}}, 2);
       Bytes self(im.blockSize(), '\0');
       for (std::size_t i = 0; i < self.size(); i += 4) Put32(self, i, f + 5);
       im.PutBlock(f + 5, self);
       std::vector<std::uint32_t> direct(12, 0);
       direct[0] = f + 6;
       im.PutInode(12, File(std::uint64_t{1} << 30, BlockMap(direct, 0, f + 5), 0));
     },
     {"ext:/loop.dat"},
     true},
    {"directories holding each other and themselves",
     [](Image& im) {
       const std::uint32_t f = im.FirstFree();
       im.PutDirectory(2, f, {{12, "d", 2}}, 2);
       im.PutDirectory(12, f + 1, {{2, "up", 2}, {12, "self", 2}, {13, "f.png"}}, 2);
       im.PutBlock(f + 6, "x");
       im.PutInode(13, File(1, ExtentNode({{0, 1, f + 6}})));
     },
     {"ext:/d/f.png"},
     false},
    {"a size of a terabyte over one block, and a hard link",
     [](Image& im) {
       const std::uint32_t f = im.FirstFree();
       im.PutDirectory(2, f, {{12, "huge"}, {12, "again"}}, 2);
       im.PutInode(12, File(std::uint64_t{1} << 40, ExtentNode({{0, 1, f + 6}})));
     },
     {"ext:/huge"},
     false},
};

// Meta block groups (MetaGroupsImage): a file whose inode lies in group 33 is read through the
// descriptor its meta group keeps, wherever the superblock copies put it.
struct MetaCase {
  const char* what;
  std::uint32_t roCompat;      // sparse_super or not
  std::uint32_t secondBackup;  // with sparse_super2, the second group keeping a copy; 0: none
  std::uint32_t descriptorBlock;
};

TEST(ExtReader, FindsTheDescriptorsOfMetaBlockGroups) {
  const std::vector<MetaCase> cases = {
      {"sparse_super: group 32 keeps no superblock", 0x1, 0, 33},
      {"every group keeps one", 0x0, 0, 34},
      {"sparse_super2 naming group 32", 0x1, 32, 34},
      {"sparse_super2 naming others", 0x1, 63, 33},
  };
  const Bytes near = Pattern(700, 'n'), far = Pattern(900, 'f');
  for (const MetaCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Image im = MetaGroupsImage(c.roCompat, c.secondBackup, c.descriptorBlock, near, far);
    ExpectFiles(Opened(im.bytes()), {{"ext:/near.bin", "/near.bin", false, near},
                                     {"ext:/far.bin", "/far.bin", false, far}});
  }
}

TEST(ExtReader, ReadsEachMapAndDirectoryOnceAndClipsWhatLies) {
  for (const Hostile& h : kHostile) {
    SCOPED_TRACE(h.name);
    Image im;
    h.build(im);
    const RecordingSink sink = Opened(im.bytes());
    EXPECT_EQ(Steps(sink.streams), h.steps);
    EXPECT_EQ(sink.unread.count(Unread::kBroken) > 0, h.broken);
    for (const auto& held : sink.streams) EXPECT_LE(held.bytes.size(), 12 * im.blockSize());
  }
}

TEST(ExtReader, TakesDeletedNamesFromADirectorysRoomButNotFromAHashIndex) {
  for (const bool hashed : {false, true}) {
    SCOPED_TRACE(hashed ? "hashed" : "linear");
    Image im;
    const std::uint32_t f = im.FirstFree();
    im.PutDirectory(2, f, {}, 2, {{20, "gone.png"}});  // in the room after ".."
    if (hashed) Put32(im.bytes(), im.InodeAt(2) + 0x20, kExtentsFlag | 0x1000);
    im.PutBlock(f + 5, "gone");
    Inode deleted = File(4, ExtentNode({{0, 1, f + 5}}));
    deleted.links = 0;
    im.PutInode(20, deleted);
    EXPECT_EQ(Steps(Opened(im.bytes()).streams),
              std::vector<std::string>{hashed ? "ext:inode 20" : "ext:/gone.png"});
  }
}

TEST(ExtReader, CopiesNoMoreThanTheAllowanceAndSaysSo) {
  const Sample s = MakeSample(1024, false);
  const RecordingSink sink = Opened(s.image.bytes(), 1024);
  EXPECT_LE(sink.decoded, 1024u);
  EXPECT_EQ(sink.unread.count(Unread::kStreamCut) + sink.unread.count(Unread::kBudgetSpent) > 0,
            true);
  EXPECT_EQ(sink.streams.front().step, "ext:/b.bin") << "a view costs nothing";
  EXPECT_EQ(sink.streams.front().bytes.size(), 2 * 1024u - 7);
}

TEST(ExtReader, ATruncatedImageGivesWhatItHoldsAndSaysBroken) {
  Sample s = MakeSample(1024, false);
  const std::size_t cut = (std::size_t{s.image.FirstFree()} + 31) * 1024;  // b.bin's 2nd block
  const RecordingSink sink = Opened(s.image.bytes().substr(0, cut));
  EXPECT_GT(sink.unread.count(Unread::kBroken), 0u);
  ASSERT_FALSE(sink.streams.empty());
  EXPECT_EQ(sink.streams.front().step, "ext:/b.bin");
  EXPECT_EQ(sink.streams.front().bytes, s.expected.front().bytes.substr(0, 1024));
}

// A 24-bit BMP of width x height, its pixels varied: nothing in a BMP's own structure tells
// where its bytes stop being its own.
Bytes Bmp(std::uint32_t width, std::uint32_t height) {
  const std::uint32_t row = (width * 3 + 3) & ~3u, pixels = row * height;
  Bytes bmp = "BM" + test::Le32(54 + pixels) + test::Le32(0) + test::Le32(54) + test::Le32(40) +
              test::Le32(width) + test::Le32(height) + test::Le16(1) + test::Le16(24) +
              test::Le32(0) + test::Le32(pixels) + test::Le32(2835) + test::Le32(2835) +
              test::Le32(0) + test::Le32(0);
  return bmp + Pattern(pixels, 'p');
}

// The picture put in two runs of blocks with other bytes between them, and its inode's extents.
void PutFragmented(Image& im, std::uint32_t inode, const Bytes& picture, std::uint32_t at) {
  const std::uint32_t bs = im.blockSize();
  const auto blocks = static_cast<std::uint32_t>((picture.size() + bs - 1) / bs);
  const std::uint32_t front = blocks / 2;
  im.PutBlock(at, picture.substr(0, std::size_t{front} * bs));
  im.PutBlock(at + front, Bytes(3 * std::size_t{bs}, 'x'));
  im.PutBlock(at + front + 3, picture.substr(std::size_t{front} * bs));
  im.PutInode(
      inode,
      File(picture.size(),
           ExtentNode({{0, static_cast<std::uint16_t>(front), at},
                       {front, static_cast<std::uint16_t>(blocks - front), at + front + 3}})));
}

TEST(ExtDeepMode, WritesFragmentedPicturesWholeOnceAndNoneCarvedAcrossTheirGaps) {
  const Bytes png = test::Png(48, 40), bmp = Bmp(40, 20);
  ASSERT_GE(png.size(), 3 * 1024u);
  ASSERT_GE(bmp.size(), 2 * 1024u);
  Image im(1024, false, 256);
  const std::uint32_t f = im.FirstFree();
  im.PutDirectory(2, f, {{12, "p.png"}, {13, "b.bmp"}}, 2);
  PutFragmented(im, 12, png, f + 10);
  PutFragmented(im, 13, bmp, f + 40);
  std::string notes;
  std::vector<PictureRecord> records;
  const auto files = text_test::WrittenByDeepMode(im.bytes(), &notes, &records);
  ASSERT_EQ(files.size(), 2u);
  std::set<std::string> steps;
  for (const PictureRecord& r : records) steps.insert(r.details.in.empty() ? "" : r.details.in[0]);
  EXPECT_EQ(steps, (std::set<std::string>{"ext:/p.png", "ext:/b.bmp"}));
  for (const auto& [name, bytes] : files) EXPECT_TRUE(bytes == png || bytes == bmp) << name;
}

}  // namespace
}  // namespace kartolov::deep
