// The readers of partition tables (MBR, GPT) and of the FAT family (FAT12/16/32, exFAT): each
// partition handed from its own start, each file read whole through its allocation with its
// path, deleted ones from the clusters now free, and every loop, cycle and lie ending fast.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "container_test_support.h"
#include "deep/containers/filesystem/exfat.h"
#include "deep/containers/filesystem/fat.h"
#include "deep/containers/filesystem/partitions.h"
#include "filesystem_test_support.h"
#include "inputs.h"
#include "picture_support.h"
#include "text_container_support.h"

namespace kartolov::deep {
namespace {

using namespace fs_test;  // NOLINT: the image builders are this test's vocabulary
using test::View;

// Bytes no two files share: a file's own pattern, `size` long.
Bytes Content(char seed, std::size_t size) {
  Bytes bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + i * 7 + i / 251);
  return bytes;
}

// What a file system's reader handed over: by step, the path, whether deleted, and the bytes.
using Handed = std::map<std::string, std::tuple<std::string, bool, Bytes>>;

Handed HandedBy(const RecordingSink& sink) {
  Handed handed;
  for (const auto& s : sink.streams) handed[s.step] = {s.path, s.deleted, s.bytes};
  return handed;
}

using MakeReader = std::unique_ptr<ContainerReader> (*)(ByteView);

RecordingSink OpenAt(MakeReader make, const Bytes& data, std::size_t at,
                     std::size_t allowance = std::size_t{1} << 30) {
  RecordingSink sink;
  sink.allowance = allowance;
  const auto reader = make(View(data));
  reader->Open(at, sink);
  const std::size_t before = sink.Reports();
  reader->Open(at, sink);
  EXPECT_EQ(sink.Reports(), before) << "a volume opened again reported again";
  return sink;
}

// A FAT volume holding, under /DCIM, a file fragmented out of order with a Cyrillic long name,
// a contiguous one with an 8.3 name, and two deleted ones whose clusters the FAT freed (one
// whose long name survives, one with none); and before them a deleted one whose first cluster
// the fragmented file took since, which leaves that file whole and is itself no file.
struct FatCase {
  int bits;
  std::uint32_t clusters;
};

class FatVolumes : public testing::TestWithParam<FatCase> {};

TEST_P(FatVolumes, HandEachFileWholeWithItsPath) {
  const auto [bits, clusters] = GetParam();
  FatImage fat(bits, clusters, 64);
  const Bytes fragmented = Content('f', 1300), contiguous = Content('c', 700),
              deletedNamed = Content('d', 1024), deletedShort = Content('s', 100);
  fat.Store({20, 14, 22}, fragmented);
  fat.Store({30, 31}, contiguous);
  fat.Write({40, 41}, deletedNamed);  // deleted: its data stays, its chain is gone
  fat.Write({45}, deletedShort);
  fat.Store({42}, Content('x', 512));  // in use between them: no deleted file's part
  fat.Root(ShortEntry("DCIM       ", kFolder, 10, 0) + ShortEntry("USED    BIN", kFile, 42, 512));
  fat.Store({10, 11}, ShortEntry(".          ", kFolder, 10, 0) +
                          ShortEntry("..         ", kFolder, 0, 0) +
                          Deleted(ShortEntry("REUSED  PNG", kFile, 20, 900)) +
                          NamedEntry("Отпуск у моря.jpg", "_____~1 JPG", kFile, 20, 1300) +
                          ShortEntry("IMG_0002JPG", kFile, 30, 700) +
                          Deleted(NamedEntry("old photo.png", "OLDPHO~1PNG", kFile, 40, 1024)) +
                          Deleted(ShortEntry("GONE    GIF", kFile, 45, 100)));
  const RecordingSink sink = OpenAt(MakeFatReader, fat.image, 510);
  const Handed want{
      {"fat:/DCIM/Отпуск у моря.jpg", {"/DCIM/Отпуск у моря.jpg", false, fragmented}},
      {"fat:/DCIM/IMG_0002.JPG", {"/DCIM/IMG_0002.JPG", false, contiguous}},
      {"fat:/DCIM/old photo.png", {"/DCIM/old photo.png", true, deletedNamed}},
      {"fat:/DCIM/_ONE.GIF", {"/DCIM/_ONE.GIF", true, deletedShort}},
      {"fat:/USED.BIN", {"/USED.BIN", false, Content('x', 512)}},
  };
  EXPECT_EQ(HandedBy(sink), want);
  EXPECT_TRUE(sink.unread.empty());
  for (const auto& s : sink.streams) {
    if (s.path == "/DCIM/IMG_0002.JPG") {
      EXPECT_EQ(s.place, fat.ClusterAt(30));
    }
  }
  // Only the copied (fragmented) file counts against the allowance; contiguous ones are views.
  EXPECT_EQ(sink.decoded, 1300u);
  // Where the fragmented file's clusters break off in the data: nothing carved across there.
  EXPECT_EQ(sink.leftOut, (std::set<std::size_t>{fat.ClusterAt(20) + kSector - 1,
                                                 fat.ClusterAt(14) + kSector - 1}));
}

// A deleted picture in clusters 20-21 and 24-25, a live file between, and a deleted filler
// that held cluster 20 before: whichever was written later holds it, and with times alike
// both are read.
struct SharedClusterCase {
  const char* what;
  std::uint16_t fillerTime, pictureTime;
  std::vector<std::string> handed;
};

void PrintTo(const SharedClusterCase& c, std::ostream* out) { *out << c.what; }

class FatDeletedSharingACluster : public testing::TestWithParam<SharedClusterCase> {};

TEST_P(FatDeletedSharingACluster, ReadsTheLatestWritten) {
  const SharedClusterCase& c = GetParam();
  FatImage fat(16, 5000, 64);
  const Bytes picture = Content('p', 2000), between = Content('b', 1024);
  fat.Write({20, 21, 24, 25}, picture);
  fat.Store({22, 23}, between);
  fat.Root(ShortEntry("USED    BIN", kFile, 22, 1024) +
           Deleted(WrittenAt(ShortEntry("FILLER  TXT", kFile, 20, 512), 0x5A21, c.fillerTime)) +
           Deleted(WrittenAt(ShortEntry("IMG_0004GIF", kFile, 20, 2000), 0x5A21, c.pictureTime)));
  const Handed all{
      {"fat:/USED.BIN", {"/USED.BIN", false, between}},
      {"fat:/_ILLER.TXT", {"/_ILLER.TXT", true, picture.substr(0, 512)}},
      {"fat:/_MG_0004.GIF", {"/_MG_0004.GIF", true, picture}},
  };
  Handed want;
  for (const std::string& step : c.handed) want.insert(*all.find(step));
  EXPECT_EQ(HandedBy(OpenAt(MakeFatReader, fat.image, 510)), want) << c.what;
}

// The same in exFAT, the picture's FAT entries cleared: its clusters the free ones in order.
TEST_P(FatDeletedSharingACluster, ReadsTheLatestWrittenInExfat) {
  const SharedClusterCase& c = GetParam();
  ExfatImage volume(128);
  const Bytes picture = Content('p', 2000), between = Content('b', 1024);
  volume.Write({20, 21, 24, 25}, picture);
  volume.Store({22, 23}, between);
  volume.Allocate({22, 23});
  volume.Root(ExfatSet("USED.BIN", 0x20, 22, 1024, false) +
              ExfatSet("FILLER.TXT", 0x20, 20, 512, true, true, c.fillerTime) +
              ExfatSet("IMG_0004.GIF", 0x20, 20, 2000, false, true, c.pictureTime));
  const Handed all{
      {"fat:/USED.BIN", {"/USED.BIN", false, between}},
      {"fat:/_ILLER.TXT", {"/FILLER.TXT", true, picture.substr(0, 512)}},
      {"fat:/_MG_0004.GIF", {"/IMG_0004.GIF", true, picture}},
  };
  Handed want;
  for (const std::string& step : c.handed) {
    auto [path, deleted, bytes] = all.at(step);
    want["exfat:" + path] = {path, deleted, bytes};
  }
  EXPECT_EQ(HandedBy(OpenAt(MakeExfatReader, volume.image, 3)), want) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FatDeletedSharingACluster,
    testing::Values(SharedClusterCase{"the picture written after the filler was deleted",
                                      0x5800,
                                      0x5801,
                                      {"fat:/USED.BIN", "fat:/_MG_0004.GIF"}},
                    SharedClusterCase{"the filler written after the picture was deleted",
                                      0x5802,
                                      0x5801,
                                      {"fat:/USED.BIN", "fat:/_ILLER.TXT"}},
                    SharedClusterCase{"the times alike",
                                      0x5801,
                                      0x5801,
                                      {"fat:/USED.BIN", "fat:/_ILLER.TXT", "fat:/_MG_0004.GIF"}}),
    [](const auto& info) { return std::to_string(info.index); });

INSTANTIATE_TEST_SUITE_P(Types, FatVolumes,
                         testing::Values(FatCase{12, 200}, FatCase{16, 5000}, FatCase{32, 70000}),
                         [](const auto& info) { return "Fat" + std::to_string(info.param.bits); });

// The entries a folder's first cluster begins with: "." naming it, ".." its parent.
Bytes Dots(std::uint32_t self, std::uint32_t parent) {
  return ShortEntry(".          ", kFolder, self, 0) +
         ShortEntry("..         ", kFolder, parent, 0);
}

// Deleted folders: their entries read from the clusters they still hold, every file in them a
// deleted one; a deleted folder whose cluster another file or a live folder holds now gives
// nothing of its own, and each cluster is read once.
TEST(FatDeletedFolders, GiveTheFilesTheyHeld) {
  FatImage fat(16, 5000, 128);
  const Bytes photo = Content('p', 700), kept = Content('k', 300), inner = Content('i', 200),
              after = Content('a', 100);
  // "Старые фото", two clusters of entries (its chain freed): a deleted file with its long name,
  // one its delete left unmarked, a deleted folder inside it, and a file in its second cluster.
  Bytes first = Dots(50, 0) +
                Deleted(NamedEntry("фото.jpg", "___~1   JPG", kFile, 60,
                                   static_cast<std::uint32_t>(photo.size()))) +
                ShortEntry("KEEP    TXT", kFile, 62, static_cast<std::uint32_t>(kept.size())) +
                Deleted(ShortEntry("SUB        ", kFolder, 55, 0));
  while (first.size() < kSector) first += Deleted(ShortEntry("FILLER  BIN", kFile, 0, 0));
  fat.Write({50, 51}, first + ShortEntry("AFTER   BIN", kFile, 64, 100));
  fat.Write({55}, Dots(55, 50) + Deleted(ShortEntry("INNER   PNG", kFile, 66, 200)));
  fat.Write({60, 61}, photo);
  fat.Write({62}, kept);
  fat.Write({64}, after);
  fat.Write({66}, inner);
  // A deleted folder whose cluster a file took since, and one a live folder took.
  fat.Store({70}, Content('x', 512));
  fat.Store({80}, Dots(80, 0) + ShortEntry("LIVE    TXT", kFile, 82, 10));
  fat.Store({82}, Content('l', 10));
  fat.Root(Deleted(NamedEntry("Старые фото", "______~1   ", kFolder, 50, 0)) +
           Deleted(ShortEntry("REUSED     ", kFolder, 70, 0)) +
           ShortEntry("X       BIN", kFile, 70, 512) +
           Deleted(ShortEntry("TAKEN      ", kFolder, 80, 0)) +
           ShortEntry("NOW        ", kFolder, 80, 0));
  const RecordingSink sink = OpenAt(MakeFatReader, fat.image, 510);
  const Handed want{
      {"fat:/Старые фото/фото.jpg", {"/Старые фото/фото.jpg", true, photo}},
      {"fat:/Старые фото/KEEP.TXT", {"/Старые фото/KEEP.TXT", true, kept}},
      {"fat:/Старые фото/AFTER.BIN", {"/Старые фото/AFTER.BIN", true, after}},
      {"fat:/Старые фото/_UB/_NNER.PNG", {"/Старые фото/_UB/_NNER.PNG", true, inner}},
      {"fat:/X.BIN", {"/X.BIN", false, Content('x', 512)}},
      {"fat:/NOW/LIVE.TXT", {"/NOW/LIVE.TXT", false, Content('l', 10)}},
  };
  EXPECT_EQ(HandedBy(sink), want);
}

// Allocations that lie: each ends within the volume's clusters, what was sane handed and said
// broken.
TEST(FatHostile, LoopsCyclesAndHugeSizesEndFast) {
  FatImage fat(16, 5000, 64);
  fat.Write({20, 21}, Content('l', 1024));
  fat.SetNext(20, 21);
  fat.SetNext(21, 20);  // a loop
  fat.Store({25, 26}, Content('h', 1024));
  fat.Store({30}, Content('o', 512));
  fat.SetNext(30, 4000);  // on past the imaged clusters
  fat.Store({35, 36, 37}, Content('t', 1536));
  // Two folders that hold each other, and the root among them.
  fat.Store({10},
            ShortEntry("LOOPED  JPG", kFile, 20, 4096) + ShortEntry("B          ", kFolder, 11, 0));
  fat.Store({11}, ShortEntry("A          ", kFolder, 10, 0) +
                      ShortEntry("HUGE    JPG", kFile, 25, 0xFFFFFFFF));
  fat.Root(ShortEntry("A          ", kFolder, 10, 0) + ShortEntry("OFF     JPG", kFile, 30, 2048) +
           ShortEntry("LONGER  JPG", kFile, 35, 600));  // its chain longer than its size
  const RecordingSink sink = OpenAt(MakeFatReader, fat.image, 510);
  const Handed want{
      {"fat:/A/LOOPED.JPG", {"/A/LOOPED.JPG", false, Content('l', 1024)}},
      {"fat:/A/B/HUGE.JPG", {"/A/B/HUGE.JPG", false, Content('h', 1024)}},
      {"fat:/OFF.JPG", {"/OFF.JPG", false, Content('o', 512)}},
      {"fat:/LONGER.JPG", {"/LONGER.JPG", false, Content('t', 600)}},
  };
  EXPECT_EQ(HandedBy(sink), want);
  EXPECT_EQ(sink.unread.count(Unread::kBroken), 4u);
}

TEST(FatHostile, ACopyPastTheAllowanceIsCut) {
  FatImage fat(12, 200, 64);
  fat.Store({20, 14, 22}, Content('f', 1300));
  fat.Root(ShortEntry("FRAG    JPG", kFile, 20, 1300));
  const RecordingSink sink = OpenAt(MakeFatReader, fat.image, 510, 1000);
  ASSERT_EQ(sink.streams.size(), 1u);
  EXPECT_EQ(sink.streams[0].bytes, Content('f', 1000));
  EXPECT_EQ(sink.unread, std::multiset{Unread::kStreamCut});
}

// Boot sectors the BPB's rules refuse, and places other than the start: nothing opened.
TEST(FatRefuses, WhatIsNoVolumeAtTheDataStart) {
  FatImage good(16, 5000, 64);
  good.Store({20}, Content('g', 100));
  good.Root(ShortEntry("GOOD    JPG", kFile, 20, 100));
  ASSERT_EQ(OpenAt(MakeFatReader, good.image, 510).streams.size(), 1u);
  const auto with = [&](std::size_t at, const Bytes& bytes) {
    Bytes image = good.image;
    Put(image, at, bytes);
    return image;
  };
  const std::vector<Bytes> broken{
      with(11, Le16(500)),            // bytes per sector no power of two
      with(13, "\x03"),               // sectors per cluster neither
      with(16, Bytes(1, '\0')),       // no FAT
      with(21, "\x12"),               // no media byte
      with(22, Le16(0)),              // FAT16's root with no FAT16 size
      with(0, Bytes(3, '\0')),        // no jump
      with(510, Bytes("\x55\0", 2)),  // no signature
      with(22, Le16(2)),              // a FAT too small for its clusters
      Bytes(4096, '\x55'),
  };
  for (std::size_t i = 0; i < broken.size(); ++i)
    EXPECT_TRUE(OpenAt(MakeFatReader, broken[i], 510).ReportedNothing()) << i;
  Bytes shifted = Bytes(512, '\0') + good.image;
  EXPECT_TRUE(OpenAt(MakeFatReader, shifted, 1022).ReportedNothing());
}

// An exFAT volume: a chained fragmented file in a Cyrillic folder, a contiguous one, and deleted
// ones: contiguous (read as they lay), chained with the chain still in the FAT, chained with it
// gone (taken from the clusters the bitmap says are free).
TEST(Exfat, HandsLiveAndDeletedFilesWithTheirNames) {
  ExfatImage volume(128);
  const Bytes chained = Content('c', 1500), run = Content('r', 900), gone = Content('g', 700),
              kept = Content('k', 1100), lost = Content('l', 1400);
  volume.Store({30, 20, 40}, chained);
  volume.Allocate({30, 20, 40});
  volume.Write({50, 51}, run);
  volume.Allocate({50, 51});
  volume.Write({60, 61}, gone);
  volume.Store({70, 64, 66}, kept);  // deleted: the FAT keeps its chain, the bitmap frees it
  volume.Write({80, 82, 83}, lost);  // deleted, its FAT entries cleared; 81 given to another
  volume.Store({81}, Content('u', 200));
  volume.Allocate({81, 10});
  volume.Store({10}, ExfatSet("Фото отпуска.jpg", 0x20, 30, 1500, false));
  volume.Root(ExfatSet("Папка", 0x10, 10, 512, true) + ExfatSet("run.jpg", 0x20, 50, 900, true) +
              ExfatSet("gone.jpg", 0x20, 60, 700, true, true) +
              ExfatSet("kept.png", 0x20, 70, 1100, false, true) +
              ExfatSet("lost.gif", 0x20, 80, 1400, false, true) +
              ExfatSet("used.bin", 0x20, 81, 200, false));
  const RecordingSink sink = OpenAt(MakeExfatReader, volume.image, 3);
  const Handed want{
      {"exfat:/Папка/Фото отпуска.jpg", {"/Папка/Фото отпуска.jpg", false, chained}},
      {"exfat:/run.jpg", {"/run.jpg", false, run}},
      {"exfat:/gone.jpg", {"/gone.jpg", true, gone}},
      {"exfat:/kept.png", {"/kept.png", true, kept}},
      {"exfat:/lost.gif", {"/lost.gif", true, lost}},
      {"exfat:/used.bin", {"/used.bin", false, Content('u', 200)}},
  };
  EXPECT_EQ(HandedBy(sink), want);
  EXPECT_TRUE(sink.unread.empty());
  const auto end = [&](std::uint32_t cluster) { return volume.ClusterAt(cluster) + kSector - 1; };
  EXPECT_EQ(sink.leftOut, (std::set<std::size_t>{end(30), end(20), end(70), end(64), end(80)}));
}

// A deleted exFAT folder: its run read where its first cluster still begins with an entry set,
// every file in it (its own set deleted or not) a deleted one; one whose cluster another file
// holds now gives nothing.
TEST(Exfat, DeletedFoldersGiveTheFilesTheyHeld) {
  ExfatImage volume(128);
  const Bytes a = Content('a', 300), b = Content('b', 200), c = Content('c', 100);
  volume.Write({40}, ExfatSet("a.jpg", 0x20, 45, a.size(), true, true) +
                         ExfatSet("b.png", 0x20, 47, b.size(), true) +
                         ExfatSet("sub", 0x10, 50, kSector, true, true));
  volume.Write({50}, ExfatSet("c.gif", 0x20, 52, c.size(), true, true));
  volume.Write({45}, a);
  volume.Write({47}, b);
  volume.Write({52}, c);
  volume.Write({60}, Content('x', kSector));
  volume.Allocate({60});
  volume.Root(ExfatSet("Старое", 0x10, 40, kSector, true, true) +
              ExfatSet("reused", 0x10, 60, kSector, true, true) +
              ExfatSet("x.bin", 0x20, 60, kSector, true));
  const RecordingSink sink = OpenAt(MakeExfatReader, volume.image, 3);
  const Handed want{
      {"exfat:/Старое/a.jpg", {"/Старое/a.jpg", true, a}},
      {"exfat:/Старое/b.png", {"/Старое/b.png", true, b}},
      {"exfat:/Старое/sub/c.gif", {"/Старое/sub/c.gif", true, c}},
      {"exfat:/x.bin", {"/x.bin", false, Content('x', kSector)}},
  };
  EXPECT_EQ(HandedBy(sink), want);
}

TEST(Exfat, ABrokenSetOrBootSectorOpensNothingOfIt) {
  ExfatImage volume(64);
  volume.Store({20}, Content('a', 100));
  Bytes set = ExfatSet("a.jpg", 0x20, 20, 100, false);
  set[40] = static_cast<char>(set[40] ^ 1);  // the checksum no longer holds
  volume.Root(set);
  EXPECT_TRUE(OpenAt(MakeExfatReader, volume.image, 3).streams.empty());
  Bytes notZero = volume.image;
  notZero[20] = 1;  // where FAT's BPB lies, exFAT keeps zeros
  EXPECT_TRUE(OpenAt(MakeExfatReader, notZero, 3).ReportedNothing());
}

TEST(Exfat, AFolderChainThatLoopsEnds) {
  ExfatImage volume(64);
  volume.Store({20}, Content('a', 100));
  volume.Root(ExfatSet("a.jpg", 0x20, 20, 100, false));
  volume.SetNext(3, 3);  // the root's chain comes back to itself
  const RecordingSink sink = OpenAt(MakeExfatReader, volume.image, 3);
  EXPECT_EQ(HandedBy(sink).size(), 1u);
}

// Each partition as a view from its own start.
std::vector<std::string> PlacedBytes(const RecordingSink& sink) {
  std::vector<std::string> placed;
  for (const auto& s : sink.streams)
    placed.push_back(Step(s.step, s.place) + " " + std::to_string(s.bytes.size()) + " " +
                     s.bytes.substr(0, 4));
  return placed;
}

TEST(Partitions, MbrHandsPrimariesAndLogicalOnes) {
  std::vector<std::size_t> at;
  const Bytes disk = DiskWithMbr({{0x0C, "ONE!" + Bytes(1000, '1')}, {0x83, "TWO!"}},
                                 {{0x07, "FIVE" + Bytes(600, '5')}, {0x0B, "SIX!"}}, &at);
  const RecordingSink sink = OpenAt(MakeMbrReader, disk, 510);
  const std::vector<std::string> want{
      Step("mbr:1", at[0]) + " 1024 ONE!", Step("mbr:2", at[1]) + " 512 TWO!",
      Step("mbr:5", at[2]) + " 1024 FIVE", Step("mbr:6", at[3]) + " 512 SIX!"};
  EXPECT_EQ(PlacedBytes(sink), want);
  EXPECT_TRUE(sink.unread.empty());
  // An image cut short in its second partition: what it holds of it, and no logical ones.
  const RecordingSink cut = OpenAt(MakeMbrReader, disk.substr(0, at[1] + 100), 510);
  EXPECT_EQ(PlacedBytes(cut), (std::vector<std::string>{Step("mbr:1", at[0]) + " 1024 ONE!",
                                                        Step("mbr:2", at[1]) + " 100 TWO!"}));
}

TEST(Partitions, GptHandsItsEntriesAtEitherSectorSize) {
  for (const std::size_t sector : {std::size_t{512}, std::size_t{4096}}) {
    std::vector<std::size_t> at;
    const Bytes disk = DiskWithGpt({{0, "ESP!"}, {0, "DATA" + Bytes(5000, 'd')}}, sector, &at);
    const RecordingSink sink = OpenAt(MakeGptReader, disk, sector);
    const std::size_t second = (5004 + sector - 1) / sector * sector;
    const std::vector<std::string> want{
        Step("gpt:1", at[0]) + " " + std::to_string(sector) + " ESP!",
        Step("gpt:2", at[1]) + " " + std::to_string(second) + " DATA"};
    EXPECT_EQ(PlacedBytes(sink), want) << sector;
    // Its protective MBR is no table of its own.
    EXPECT_TRUE(OpenAt(MakeMbrReader, disk, 510).ReportedNothing()) << sector;
  }
}

TEST(Partitions, TablesThatDoNotHoldTogetherOpenNothing) {
  const Bytes disk = DiskWithMbr({{0x0C, "ONE!"}, {0x83, "TWO!"}}, {});
  const auto with = [&](std::size_t at, const Bytes& bytes) {
    Bytes image = disk;
    Put(image, at, bytes);
    return image;
  };
  FatImage fat(12, 200, 8);
  std::vector<std::size_t> at;
  const Bytes gpt = DiskWithGpt({{0, "ESP!"}}, 512, &at);
  const std::vector<std::pair<const char*, Bytes>> mbrs{
      {"boot flag", with(446, "\x12")},
      {"empty partition", with(446 + 12, Le32(0))},
      {"starts at the table", with(446 + 8, Le32(0))},
      {"past the data", with(446 + 8, Le32(100000) + Le32(1) + Bytes(8, '\0') + Le32(100001))},
      {"overlapping", with(446 + 16 + 8, Le32(8))},
      {"an unused entry not zero", with(446 + 32 + 8, Le32(5))},
      {"nothing used", with(446, Bytes(64, '\0'))},
      {"random bytes", Bytes(510, '\x5A') + "\x55\xAA"},
      {"a FAT volume's boot sector", fat.image},
  };
  for (const auto& [why, bytes] : mbrs)
    EXPECT_TRUE(OpenAt(MakeMbrReader, bytes, 510).ReportedNothing()) << why;
  Bytes badCrc = gpt;
  badCrc[512 + 40] ^= 1;
  Bytes badArray = gpt;
  badArray[1024 + 40] ^= 1;
  EXPECT_TRUE(OpenAt(MakeGptReader, badCrc, 512).ReportedNothing());
  EXPECT_TRUE(OpenAt(MakeGptReader, badArray, 512).ReportedNothing());
  EXPECT_TRUE(OpenAt(MakeGptReader, Bytes(1024, '\0') + gpt, 1536).ReportedNothing());
}

// The GPT disk's entry `entry` given first and last sectors, its checksums made again.
Bytes WithGptRange(Bytes disk, std::size_t entry, std::uint64_t first, std::uint64_t last) {
  Put(disk, 2 * kSector + entry * 128 + 32, Le64(first) + Le64(last));
  Put(disk, kSector + 88, Le32(Crc(disk.substr(2 * kSector, 128 * 128))));
  Put(disk, kSector + 16, Le32(0));
  Put(disk, kSector + 16, Le32(Crc(disk.substr(kSector, 92))));
  return disk;
}

// Partitions over each other, or over the table, are not handed: each byte is searched once,
// and no table is opened again inside one of its own partitions.
TEST(Partitions, OnesOverAnotherOrOverTheTableAreLeftOut) {
  std::vector<std::size_t> at;
  const Bytes gpt = DiskWithGpt({{0, "ONE!"}, {0, "TWO!"}, {0, "SIX!"}}, kSector, &at);
  const std::uint64_t one = at[0] / kSector, two = at[1] / kSector;
  const std::string handedOne = Step("gpt:1", at[0]) + " 512 ONE!";
  const std::string handedTwo = Step("gpt:2", at[1]) + " 512 TWO!";
  const std::string handedSix = Step("gpt:3", at[2]) + " 512 SIX!";
  struct Case {
    const char* what;
    Bytes disk;
    std::vector<std::string> handed;
  };
  std::vector<std::size_t> logical;
  Bytes mbr = DiskWithMbr({}, {{0x07, "FIVE"}, {0x07, "SIX!"}}, &logical);
  // The first logical partition made to run on over the second.
  Put(mbr, logical[0] - kSector + 446 + 12,
      Le32(static_cast<std::uint32_t>((logical[1] - logical[0]) / kSector + 1)));
  const std::vector<Case> cases = {
      {"the third over the first", WithGptRange(gpt, 2, one, one), {handedOne, handedTwo}},
      {"the second over the first's end", WithGptRange(gpt, 1, one, two), {handedOne, handedSix}},
      {"the first over the header", WithGptRange(gpt, 0, 1, one), {handedTwo, handedSix}},
      {"the first over the entries", WithGptRange(gpt, 0, 3, one), {handedTwo, handedSix}},
      {"a logical one over the next",
       mbr,
       {Step("mbr:5", logical[0]) + " " + std::to_string(logical[1] - logical[0] + kSector) +
        " FIVE"}},
  };
  for (const Case& c : cases) {
    const RecordingSink sink =
        OpenAt(c.disk == mbr ? MakeMbrReader : MakeGptReader, c.disk, c.disk == mbr ? 510 : 512);
    EXPECT_EQ(PlacedBytes(sink), c.handed) << c.what;
    EXPECT_EQ(sink.unread, std::multiset{Unread::kBroken}) << c.what;
  }
}

TEST(Partitions, AChainOfEbrsThatComesBackEnds) {
  std::vector<std::size_t> at;
  Bytes disk = DiskWithMbr({}, {{0x07, "FIVE"}, {0x07, "SIX!"}}, &at);
  // The second EBR's link points back at itself.
  const std::size_t extended = at[0] - kSector, secondEbr = at[1] - kSector;
  Put(disk, secondEbr + 446 + 16,
      Bytes(4, '\0') + "\x05" + Bytes(3, '\0') +
          Le32(static_cast<std::uint32_t>((secondEbr - extended) / kSector)) + Le32(1));
  const RecordingSink sink = OpenAt(MakeMbrReader, disk, 510);
  EXPECT_EQ(Steps(sink.streams), (std::vector<std::string>{"mbr:5", "mbr:6"}));
  EXPECT_EQ(sink.unread, std::multiset{Unread::kBroken});
}

// Deep mode as a whole: a disk whose MBR partition holds FAT16 with a PNG in three clusters out
// of order; it is written whole, once.
TEST(FilesystemDeepMode, AFragmentedPictureInAPartitionIsWrittenWhole) {
  const Bytes png = test::Png(40, 30);
  ASSERT_GT(png.size(), 1024u);
  FatImage fat(16, 5000, 64);
  std::vector<std::uint32_t> clusters;
  for (std::uint32_t c = 0; c * kSector < png.size(); ++c)
    clusters.push_back(c % 2 ? 40 - c : 20 + c);
  fat.Store(clusters, png);
  fat.Root(NamedEntry("картинка.png", "_______PNG ", kFile, clusters[0],
                      static_cast<std::uint32_t>(png.size())));
  const Bytes disk = DiskWithMbr({{0x06, fat.image}}, {});
  std::string notes;
  const auto written = text_test::WrittenByDeepMode(disk, &notes);
  std::vector<Bytes> pngs;
  for (const auto& [name, bytes] : written) pngs.push_back(bytes);
  EXPECT_EQ(pngs, std::vector<Bytes>{png}) << notes;
}

// What deep mode said of each picture it wrote: its kind, steps, offset and other places.
std::vector<std::string> Said(const std::vector<PictureRecord>& records) {
  std::vector<std::string> said;
  for (const PictureRecord& r : records) {
    std::string line = r.ext + " at " + std::to_string(r.details.offset.value_or(r.offset));
    for (const std::string& step : r.details.in) line += " " + step;
    for (const std::size_t at : r.details.alsoAt) line += " also " + std::to_string(at);
    said.push_back(line);
  }
  std::sort(said.begin(), said.end());
  return said;
}

// Random bytes, as another file's compressed data, cluster by cluster.
Bytes Noise(std::size_t bytes, unsigned seed) {
  bench::Random random(seed);
  Bytes out(bytes, '\0');
  for (char& c : out) c = static_cast<char>(random());
  return out;
}

// Disks and volumes in deep mode. A partition is searched once, as its own stream: each picture
// written once, a file's under its steps, one carved from the volume's free clusters (whole,
// across the partition's end, or put back together over a gap) under the partition's step and at
// its own offset in the disk. A fragmented file's picture comes whole from the file, and none is
// carved from its first clusters on through another file's.
struct DiskCase {
  std::string name;
  // Builds the disk; says where its pictures are to be found, as Said gives them.
  std::function<Bytes(std::vector<std::string>& want)> disk;
};

void PrintTo(const DiskCase& c, std::ostream* out) { *out << c.name; }

class DisksInDeepMode : public testing::TestWithParam<DiskCase> {};

TEST_P(DisksInDeepMode, GiveEachPictureOnceWhole) {
  std::vector<std::string> want;
  const Bytes disk = GetParam().disk(want);
  std::string notes;
  std::vector<PictureRecord> records;
  text_test::WrittenByDeepMode(disk, &notes, &records);
  std::sort(want.begin(), want.end());
  EXPECT_EQ(Said(records), want) << notes;
}

// A FAT16 volume with a PNG in a file at cluster 20 and a GIF in free clusters from 40 on.
FatImage VolumeWithAFileAndAFreeGif(const Bytes& png, const Bytes& gif) {
  FatImage fat(16, 5000, 64);
  fat.Store({20, 21, 22, 23, 24, 25, 26, 27}, png);
  fat.Write({40, 41, 42, 43, 44, 45, 46, 47}, gif);
  fat.Root(ShortEntry("A       PNG", kFile, 20, static_cast<std::uint32_t>(png.size())));
  return fat;
}

std::string At(std::size_t offset) { return std::to_string(offset); }

// A BMP (whose header alone measures it, whatever its pixels) in two runs of clusters, another
// file's clusters between them.
template <class Volume>
void PutFragmentedBmp(Volume& volume, const Bytes& bmp) {
  volume.Store({20, 21, 22, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44}, bmp);
  volume.Store({23, 24, 25, 26, 27, 28, 29}, Bytes(7 * kSector, 'o'));
}

const DiskCase kDiskCases[] = {
    {"MbrFileAndFreeClusters",
     [](std::vector<std::string>& want) {
       const Bytes png = test::Png(40, 30), gif = test::Gif(30, 20);
       const FatImage fat = VolumeWithAFileAndAFreeGif(png, gif);
       std::vector<std::size_t> at;
       const Bytes disk = DiskWithMbr({{0x06, fat.image}}, {}, &at);
       want = {
           ".png at " + At(at[0] + 510) + " mbr:1 fat:/A.PNG also " + At(at[0] + fat.ClusterAt(20)),
           ".gif at " + At(at[0] + fat.ClusterAt(40)) + " mbr:1"};
       return disk;
     }},
    {"GptSecondPartition",
     [](std::vector<std::string>& want) {
       const Bytes png = test::Png(40, 30), gif = test::Gif(30, 20);
       const FatImage fat = VolumeWithAFileAndAFreeGif(png, gif);
       std::vector<std::size_t> at;
       const Bytes disk = DiskWithGpt({{0x0C, Bytes(4096, '\0')}, {0x0C, fat.image}}, 512, &at);
       want = {
           ".png at " + At(at[1] + 510) + " gpt:2 fat:/A.PNG also " + At(at[1] + fat.ClusterAt(20)),
           ".gif at " + At(at[1] + fat.ClusterAt(40)) + " gpt:2"};
       return disk;
     }},
    {"APictureOnPastThePartitionsEnd",
     [](std::vector<std::string>& want) {
       const Bytes png = test::Png(40, 30);
       EXPECT_GT(png.size(), 2 * kSector);
       FatImage fat(16, 5000, 64);
       Bytes disk = DiskWithMbr({{0x06, fat.image}}, {});
       const std::size_t from = disk.size() - kSector;  // its last sector, and on past it
       Put(disk, from, png);
       want = {".png at " + At(from) + " mbr:1"};
       return disk;
     }},
    {"APictureSplitByAGapInThePartition",
     [](std::vector<std::string>& want) {
       const Bytes png = test::Png(40, 30);
       FatImage fat(16, 5000, 64);
       fat.Write({30, 31, 32}, png.substr(0, 3 * kSector));
       fat.Write({33, 34, 35, 36, 37}, Noise(5 * kSector, 7));
       fat.Write({38, 39, 40, 41, 42}, png.substr(3 * kSector));
       std::vector<std::size_t> at;
       const Bytes disk = DiskWithMbr({{0x06, fat.image}}, {}, &at);
       want = {".png at " + At(at[0] + fat.ClusterAt(30)) + " mbr:1 fragments"};
       return disk;
     }},
    {"AFragmentedFatFile",
     [](std::vector<std::string>& want) {
       const Bytes bmp = test::BenchPicture(bench::MakeBmp, 60, 40);
       EXPECT_GT(bmp.size(), 12 * kSector);
       FatImage fat(16, 5000, 64);
       PutFragmentedBmp(fat, bmp);
       fat.Root(ShortEntry("B       BMP", kFile, 20, static_cast<std::uint32_t>(bmp.size())) +
                ShortEntry("OTHER   TXT", kFile, 23, 7 * kSector));
       want = {".bmp at 510 fat:/B.BMP"};
       return fat.image;
     }},
    {"AFragmentedExfatFile",
     [](std::vector<std::string>& want) {
       const Bytes bmp = test::BenchPicture(bench::MakeBmp, 60, 40);
       ExfatImage volume(128);
       PutFragmentedBmp(volume, bmp);
       volume.Allocate({20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32,
                        33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44});
       volume.Root(ExfatSet("b.bmp", 0x20, 20, bmp.size(), false) +
                   ExfatSet("other.txt", 0x20, 23, 7 * kSector, false));
       want = {".bmp at 3 exfat:/b.bmp"};
       return volume.image;
     }},
};

INSTANTIATE_TEST_SUITE_P(Disks, DisksInDeepMode, testing::ValuesIn(kDiskCases),
                         [](const auto& info) { return info.param.name; });


// Deep mode as a whole: a deleted TIFF (which no carving by content puts back together) in a
// partition's FAT16, its clusters on either side of two a live file holds, its first one a
// filler's deleted before it: written once, whole, through the free clusters in order.
TEST(FilesystemDeepMode, ADeletedPictureOverOneGapIsWrittenWholeOnce) {
  const Bytes tiff = test::GreyTiff(48, 48);
  const std::uint32_t clusters = static_cast<std::uint32_t>((tiff.size() + kSector - 1) / kSector);
  ASSERT_GT(clusters, 2u);
  FatImage fat(16, 5000, 64);
  std::vector<std::uint32_t> taken;
  for (std::uint32_t c = 0; c < clusters; ++c) taken.push_back(c < 2 ? 20 + c : 24 + c - 2);
  fat.Write(taken, tiff);
  fat.Store({22, 23}, Content('b', 1024));
  fat.Root(ShortEntry("USED    BIN", kFile, 22, 1024) +
           Deleted(WrittenAt(ShortEntry("FILLER  TXT", kFile, 20, 1024), 0x5A21, 0x5800)) +
           Deleted(WrittenAt(
               ShortEntry("IMG_0004TIF", kFile, 20, static_cast<std::uint32_t>(tiff.size())),
               0x5A21, 0x5801)));
  std::string notes;
  const auto written = text_test::WrittenByDeepMode(DiskWithMbr({{0x06, fat.image}}, {}), &notes);
  std::vector<Bytes> tiffs;
  for (const auto& [name, bytes] : written) tiffs.push_back(bytes);
  EXPECT_EQ(tiffs, std::vector<Bytes>{tiff}) << notes;
}

// The bench's volumes and disks against the readers (every chain looping, folders holding each
// other, a root of many entries, FAT and exFAT; tables whose every partition names one volume),
// small: deep mode ends with the one PNG each holds, read through its chain.
TEST(FilesystemDeepMode, HostileVolumesGiveTheirOnePicture) {
  for (const std::string& name : bench::HostileFilesystemNames()) {
    const bench::Input input = bench::MakeHostileFilesystem(name, 1 << 20);
    std::string notes;
    const auto written =
        text_test::WrittenByDeepMode(Bytes(input.bytes.begin(), input.bytes.end()), &notes);
    ASSERT_EQ(written.size(), 1u) << name << ": " << notes;
    EXPECT_EQ(written.begin()->second.substr(0, 4), "\x89PNG") << name;
  }
}

}  // namespace
}  // namespace kartolov::deep
