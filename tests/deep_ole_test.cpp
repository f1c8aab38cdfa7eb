// The compound file reader: streams reassembled from their sectors and from the mini stream,
// workbook records joined over Continue records, pictures rebuilt from Office BLIP records, and
// files that are cut short, loop, point past their end or give hostile sizes.

#include <gtest/gtest.h>

#include "container_test_support.h"
#include "deep/containers/inflate.h"
#include "deep/containers/office/ole.h"
#include "deep/kinds/bmp.h"
#include "deep/kinds/emf.h"
#include "deep/kinds/png.h"
#include "deep/kinds/wmf.h"
#include "deep_test_support.h"
#include "ole_test_support.h"

namespace kartolov::deep {
namespace {

using namespace std::string_literals;
using test::Bytes;
using test::Le16;
using test::Le32;
using test::View;
using namespace test_ole;

// What the reader reports of data opened at `at`.
RecordingSink Opened(const Bytes& data, std::size_t at = 0) {
  RecordingSink sink;
  MakeOleReader(View(data))->Open(at, sink);
  return sink;
}

std::uint32_t Le32At(const Bytes& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<std::uint8_t>(bytes[at + i]);
  return value;
}

TEST(Ole, ReassemblesStreamsFromScatteredSectorsAndFromTheMiniStream) {
  for (const unsigned shift : {9u, 12u}) {
    CompoundFileBuilder builder(shift);
    const Bytes big = Numbered(3 * 4096 + 100), small = Numbered(100, 2), middle = Numbered(700, 3);
    // Backwards, with gaps: each sector's place differs from its order in the stream.
    builder.AddStream("Big", big, {13, 9, 5, 1});
    builder.AddMiniStream("\x05Small", small);
    builder.AddMiniStream("Middle", middle);
    const RecordingSink sink = Opened(builder.Build());
    ASSERT_EQ(Steps(sink.streams), (std::vector<std::string>{"ole:Big", "ole:Small", "ole:Middle"}))
        << "shift " << shift;
    EXPECT_EQ(sink.streams[0].bytes, big) << "shift " << shift;
    EXPECT_EQ(sink.streams[1].bytes, small) << "shift " << shift;
    EXPECT_EQ(sink.streams[2].bytes, middle) << "shift " << shift;
    EXPECT_EQ(sink.streams[0].place, 1u);
    EXPECT_EQ(sink.streams[2].place, 3u) << "the directory entry's number";
    EXPECT_TRUE(sink.unread.empty());
    EXPECT_EQ(sink.decoded, big.size() + small.size() + middle.size());
  }
}

TEST(Ole, FindsTheFatSectorsTheDifatSectorsList) {
  // Sector 14000 is mapped by the 110th FAT sector, which only a DIFAT sector lists.
  CompoundFileBuilder builder;
  const Bytes data = Numbered(5000);
  builder.AddStream("Far", data,
                    {14000, 14001, 14002, 14003, 14004, 14005, 14006, 14007, 14008, 14009});
  const Bytes file = builder.Build();
  ASSERT_EQ(builder.DifatSectorCount(), 1u);
  const RecordingSink sink = Opened(file);
  ASSERT_EQ(sink.streams.size(), 1u);
  EXPECT_EQ(sink.streams[0].bytes, data);
}

TEST(Ole, OpensACompoundFileAfterJunkAndNothingWhereNoneLies) {
  CompoundFileBuilder builder(12);
  const Bytes data = Numbered(5000);
  builder.AddStream("Stream", data, {3, 1});
  const Bytes file = builder.Build();
  const Bytes junk = "junk \xD0\xCF\x11\xE0 more junk"s + Bytes(1000, 'j');
  const RecordingSink sink = Opened(junk + file + "trailing", junk.size());
  ASSERT_EQ(sink.streams.size(), 1u);
  EXPECT_EQ(sink.streams[0].bytes, data);

  struct Case {
    const char* what;
    std::size_t at;
    Bytes with;
  } cases[] = {
      {"byte order", 0x1C, Le16(0xFEFF)},
      {"sector shift", 0x1E, Le16(10)},
      {"mini sector shift", 0x20, Le16(7)},
      {"signature", 7, "\xE0"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(Opened(Patched(file, c.at, c.with)).ReportedNothing()) << c.what;
  }
  EXPECT_TRUE(Opened(file.substr(0, 511)).ReportedNothing()) << "header cut short";
}

TEST(Ole, MakesADibBlipABmpFile) {
  const Bytes junk = "before the record";
  // Two UIDs (the instance one up), a tag byte, then the DIB.
  const Bytes record = Blip(0x7A9, 0xF01F, kUid + kUid + "\xFF" + Dib());
  const RecordingSink sink = Opened(FileWith("Data", junk + record + "after"));
  ASSERT_EQ(sink.pictures.size(), 1u);
  EXPECT_EQ(sink.pictures[0].step, "ole:Data");
  EXPECT_EQ(sink.pictures[0].place, junk.size()) << "the record's offset in the stream";
  const Bytes bmp = sink.pictures[0].bytes;
  EXPECT_EQ(bmp, "BM" + Le32(14 + 56) + Le32(0) + Le32(54) + Dib());
  EXPECT_EQ(MeasureBmp(sink.rebuilt[0].bytes, 0)->length, bmp.size());
  EXPECT_TRUE(sink.rebuilt[0].carried.empty());
  EXPECT_EQ(sink.streams.size(), 1u) << "the stream is still handed over";
}

TEST(Ole, InflatesMetafileBlipsAndGivesAWmfItsPlaceableHeader) {
  // 1000 units over 2 inches: 500 to the inch.
  Bytes placeable = "\xD7\xCD\xC6\x9A"s + Le16(0) + Le16(0) + Le16(0) + Le16(1000) + Le16(500) +
                    Le16(500) + Le32(0);
  std::uint16_t checksum = 0;
  for (std::size_t i = 0; i < placeable.size(); i += 2)
    checksum ^= static_cast<std::uint16_t>(static_cast<std::uint8_t>(placeable[i]) |
                                           static_cast<std::uint8_t>(placeable[i + 1]) << 8);
  placeable += Le16(checksum);
  struct Case {
    const char* what;
    Bytes record;
    Bytes expected;  // empty: no picture rebuilt
    const char* ext;
  } cases[] = {
      {"deflated WMF", Blip(0x216, 0xF01B, kUid + MetafileBody(StandardWmf(), 0x00)),
       placeable + StandardWmf(), ".wmf"},
      {"deflated EMF", Blip(0x3D5, 0xF01A, kUid + kUid + MetafileBody(Emf(), 0x00)), Emf(), ".emf"},
      {"stored EMF: it lies in the stream", Blip(0x3D4, 0xF01A, kUid + MetafileBody(Emf(), 0xFE)),
       "", nullptr},
      {"deflated PICT: no walker", Blip(0x542, 0xF01C, kUid + MetafileBody(Emf(), 0x00)), "",
       nullptr},
      {"a WMF with a broken record",
       Blip(0x216, 0xF01B, kUid + MetafileBody(Patched(StandardWmf(), 18, Le32(99)), 0x00)), "",
       nullptr},
  };
  for (const Case& c : cases) {
    const RecordingSink sink = Opened(FileWith("Pictures", "ab" + c.record));
    if (c.expected.empty()) {
      EXPECT_TRUE(sink.pictures.empty()) << c.what;
      continue;
    }
    ASSERT_EQ(sink.pictures.size(), 1u) << c.what;
    EXPECT_EQ(sink.pictures[0].bytes, c.expected) << c.what;
    EXPECT_EQ(sink.pictures[0].place, 2u) << c.what;
    EXPECT_STREQ(sink.rebuilt[0].ext, c.ext) << c.what;
  }
  const auto wmf = MeasureWmf(View(placeable + StandardWmf()), 0);
  ASSERT_TRUE(wmf);
  EXPECT_EQ(wmf->length, placeable.size() + StandardWmf().size());
}

TEST(Ole, SaysWhatABlipCouldNotGive) {
  const Bytes wmf = Blip(0x216, 0xF01B, kUid + MetafileBody(StandardWmf(), 0x00));
  RecordingSink broken = Opened(FileWith("Pictures", Patched(wmf, 8 + 16 + 34 + 2, "\xFF\xFF")));
  EXPECT_TRUE(broken.pictures.empty());
  EXPECT_EQ(broken.unread.count(Unread::kBroken), 1u) << "the deflate stream breaks";
  const RecordingSink filter = Opened(FileWith("Pictures", Patched(wmf, 8 + 16 + 32, "\x07")));
  EXPECT_TRUE(filter.pictures.empty());
  EXPECT_EQ(filter.unread.count(Unread::kFilter), 1u) << "an unknown compression";
}

TEST(Ole, JoinsAWorkbookPngOverItsContinueRecords) {
  // The drawing group's BLIP split in three: a Continue record, then a drawing group record
  // more, as Excel goes on with long ones.
  const Bytes blip = Blip(0x6E0, 0xF01E, kUid + "\xFF" + Png());
  const Bytes bof = BiffRecord(0x0809, Bytes(16, '\x06'));
  const Bytes eof = BiffRecord(0x000A, "");
  const Bytes workbook = bof + BiffRecord(0x00EB, blip.substr(0, 100)) +
                         BiffRecord(0x003C, blip.substr(100, 150)) +
                         BiffRecord(0x00EB, blip.substr(250)) + eof;
  for (const char* name : {"Workbook", "Book"}) {
    const RecordingSink sink = Opened(FileWith(name, workbook));
    ASSERT_EQ(sink.streams.size(), 1u);
    const Bytes& joined = sink.streams[0].bytes;
    EXPECT_EQ(joined, bof + Le16(0x00EB) + Le16(100) + blip + eof) << name;
    const std::size_t png = joined.find("\x89PNG");
    ASSERT_NE(png, Bytes::npos);
    const auto measured = MeasurePng(View(joined), png);
    ASSERT_TRUE(measured) << name;
    EXPECT_EQ(measured->length, Png().size());
  }
  const RecordingSink other = Opened(FileWith("Other", workbook));
  EXPECT_EQ(other.streams[0].bytes, workbook) << "only a workbook's records are joined";
}

TEST(Ole, SaysWhereTheContinueHeadersTakenOutLieInTheFile) {
  // Long enough for sectors of its own; the headers lie where the builder put the sectors.
  const Bytes blip = Blip(0x6E0, 0xF01E, kUid + "\xFF" + Png());
  const Bytes filler = BiffRecord(0x0809, Bytes(5000, '\x06'));
  const Bytes continued = BiffRecord(0x003C, blip.substr(100));
  const Bytes workbook = filler + BiffRecord(0x00EB, blip.substr(0, 100)) + continued;
  const Bytes file = FileWith("Workbook", workbook);
  const RecordingSink sink = Opened(file);
  const std::size_t header = file.find(continued.substr(0, 8));
  ASSERT_NE(header, Bytes::npos);
  EXPECT_EQ(sink.leftOut, (std::set<std::size_t>{header, header + 1, header + 2, header + 3}));
}

TEST(Ole, CutsChainsThatLoopAndSaysTheStreamIsBroken) {
  // Stream A's fourth sector leads back to its second; B is whole.
  CompoundFileBuilder streamLoop;
  const Bytes a = Numbered(5000, 1), b = Numbered(4500, 2);
  streamLoop.AddStream("A", a, {20, 21, 22, 23, 24, 25, 26, 27, 28, 29});
  streamLoop.AddStream("B", b);
  streamLoop.fatPatches[23] = 21;
  RecordingSink sink = Opened(streamLoop.Build());
  ASSERT_EQ(sink.streams.size(), 2u);
  EXPECT_EQ(sink.streams[0].bytes, a.substr(0, 4 * 512)) << "the sectors before the loop";
  EXPECT_EQ(sink.streams[1].bytes, b);
  EXPECT_EQ(sink.unread.count(Unread::kBroken), 1u);

  // A stream that runs into another's sectors is cut there; the other is whole.
  CompoundFileBuilder crossed;
  crossed.AddStream("A", a, {20, 21, 22, 23, 24, 25, 26, 27, 28, 29});
  crossed.AddStream("B", b, {40, 41, 42, 43, 44, 45, 46, 47, 48});
  crossed.fatPatches[41] = 25;
  sink = Opened(crossed.Build());
  ASSERT_EQ(sink.streams.size(), 2u);
  EXPECT_EQ(sink.streams[0].bytes, a);
  EXPECT_EQ(sink.streams[1].bytes, b.substr(0, 2 * 512));
  EXPECT_EQ(sink.unread.count(Unread::kBroken), 1u);

  // The directory's chain comes back to its first sector: each entry is read once.
  CompoundFileBuilder directoryLoop;
  for (int i = 0; i < 5; ++i) directoryLoop.AddMiniStream("S" + std::to_string(i), Numbered(80));
  Bytes file = directoryLoop.Build();
  ASSERT_EQ(directoryLoop.DirectorySectors().size(), 2u);
  file = Patched(file, directoryLoop.FatEntryOffset(directoryLoop.DirectorySectors().back()),
                 Le32(directoryLoop.DirectorySectors().front()));
  sink = Opened(file);
  EXPECT_EQ(sink.streams.size(), 5u);
  EXPECT_EQ(sink.unread.count(Unread::kBroken), 1u);

  // A mini stream's chain loops on itself.
  CompoundFileBuilder miniLoop;
  miniLoop.AddMiniStream("Loop", Numbered(300));
  file = miniLoop.Build();
  const std::size_t miniFatAt = miniLoop.SectorOffset(Le32At(file, 0x3C));
  file = Patched(file, miniFatAt + 4 * 2, Le32(0));  // mini sector 2 leads back to 0
  sink = Opened(file);
  ASSERT_EQ(sink.streams.size(), 1u);
  EXPECT_EQ(sink.streams[0].bytes, Numbered(300).substr(0, 3 * 64));
  EXPECT_EQ(sink.unread.count(Unread::kBroken), 1u);

  // The DIFAT's chain comes back to itself: its FAT sectors are still found, once.
  CompoundFileBuilder difatLoop;
  difatLoop.AddStream("Far", a,
                      {14000, 14001, 14002, 14003, 14004, 14005, 14006, 14007, 14008, 14009});
  file = difatLoop.Build();
  const std::uint32_t difat = Le32At(file, 0x44);
  file = Patched(file, difatLoop.SectorOffset(difat) + 508, Le32(difat));
  file = Patched(file, 0x48, Le32(1000));  // and says it has many sectors
  sink = Opened(file);
  ASSERT_EQ(sink.streams.size(), 1u);
  EXPECT_EQ(sink.streams[0].bytes, a);
}

TEST(Ole, ReadsWhatLiesWholeOfAFileCutShortOrPointingPastItsEnd) {
  CompoundFileBuilder builder;
  const Bytes a = Numbered(5000, 1), b = Numbered(5000, 2);
  builder.AddStream("A", a, {20, 21, 22, 23, 24, 25, 26, 27, 28, 29});
  builder.AddStream("B", b, {40, 41, 42, 43, 44, 45, 46, 47, 48, 49});
  const Bytes file = builder.Build();

  // Cut inside B: A whole, B as far as it lies in the file.
  RecordingSink sink = Opened(file.substr(0, builder.SectorOffset(45) + 100));
  ASSERT_EQ(sink.streams.size(), 2u);
  EXPECT_EQ(sink.streams[0].bytes, a);
  EXPECT_EQ(sink.streams[1].bytes, b.substr(0, 5 * 512));
  EXPECT_EQ(sink.unread.count(Unread::kBroken), 1u);

  // Cut in B's last sector after B's last byte: B is whole.
  sink = Opened(file.substr(0, builder.SectorOffset(49) + 5000 - 9 * 512));
  ASSERT_EQ(sink.streams.size(), 2u);
  EXPECT_EQ(sink.streams[1].bytes, b);
  EXPECT_TRUE(sink.unread.empty());

  // A chain that leaves the file, and one that leaves the table.
  for (const std::uint32_t past : {60000u, 0xFFFFFFF0u}) {
    CompoundFileBuilder leaving;
    leaving.AddStream("A", a, {20, 21, 22, 23, 24, 25, 26, 27, 28, 29});
    leaving.AddStream("B", b);
    leaving.fatPatches[22] = past;
    sink = Opened(leaving.Build());
    ASSERT_EQ(sink.streams.size(), 2u) << past;
    EXPECT_EQ(sink.streams[0].bytes, a.substr(0, 3 * 512)) << past;
    EXPECT_EQ(sink.streams[1].bytes, b) << past;
    EXPECT_EQ(sink.unread.count(Unread::kBroken), 1u) << past;
  }
}

TEST(Ole, BoundsWhatHostileSizesAndCountsMake) {
  CompoundFileBuilder builder(12);
  const Bytes a = Numbered(5000, 1);
  builder.AddStream("A", a);
  builder.AddMiniStream("M", Numbered(100));
  const Bytes file = builder.Build();
  const std::size_t entryA = builder.EntryOffset(1), entryM = builder.EntryOffset(2);
  struct Case {
    const char* what;
    std::size_t at;
    Bytes with;
    std::size_t streams;
  } cases[] = {
      {"a stream's size of 2^62", entryA + 120, test_ole::Le64(std::uint64_t{1} << 62), 2},
      {"a stream's first sector past the table", entryA + 116, Le32(0xFFFFFFF0), 1},
      {"a mini stream's first mini sector past the mini stream", entryM + 116, Le32(9999), 1},
      {"the root's mini stream of 2^63 bytes", builder.EntryOffset(0) + 120,
       test_ole::Le64(std::uint64_t{1} << 63), 2},
      {"4 billion FAT sectors", 0x2C, Le32(0xFFFFFFFF), 2},
      {"4 billion DIFAT sectors from A's first: A, crossed, is lost", 0x44,
       Le32(0) + Le32(0xFFFFFFFF), 1},
      {"4 billion mini FAT sectors", 0x40, Le32(0xFFFFFFFF), 2},
      {"the directory at sector 2^32 - 7", 0x30, Le32(0xFFFFFFF9), 0},
  };
  for (const Case& c : cases) {
    const RecordingSink sink = Opened(Patched(file, c.at, c.with));
    EXPECT_EQ(sink.streams.size(), c.streams) << c.what;
    EXPECT_LE(sink.decoded, file.size()) << c.what;
    for (const auto& stream : sink.streams) {
      const Bytes& expected = stream.step == "ole:A" ? a : Numbered(100);
      EXPECT_EQ(stream.bytes.substr(0, expected.size()), expected) << c.what;
      EXPECT_LE(stream.bytes.size(), 2 * 4096u) << c.what << ": as far as the chain goes";
    }
  }
  // The size's high half in a file of 512-byte sectors: some writers leave junk there.
  CompoundFileBuilder v3;
  v3.AddStream("A", a);
  const Bytes v3File = v3.Build();
  const Bytes junkHigh = Patched(v3File, v3.EntryOffset(1) + 124, Le32(0xDEADBEEF));
  const RecordingSink sink = Opened(junkHigh);
  ASSERT_EQ(sink.streams.size(), 1u);
  EXPECT_EQ(sink.streams[0].bytes, a);
}

TEST(Ole, DecodesNoMoreThanItMay) {
  CompoundFileBuilder builder;
  const Bytes a = Numbered(5000, 1);
  builder.AddStream("A", a);
  builder.AddStream("B", Numbered(5000, 2));
  RecordingSink sink;
  sink.allowance = 3000;
  MakeOleReader(View(builder.Build()))->Open(0, sink);
  ASSERT_EQ(sink.streams.size(), 1u);
  EXPECT_EQ(sink.streams[0].bytes, a.substr(0, 3000));
  EXPECT_EQ(sink.unread.count(Unread::kStreamCut), 1u);
  EXPECT_EQ(sink.unread.count(Unread::kBudgetSpent), 1u) << "B left closed";
  EXPECT_EQ(sink.decoded, 3000u);
}

TEST(Ole, LeavesAnEncryptedPackageClosed) {
  CompoundFileBuilder builder;
  builder.AddStream("EncryptedPackage", Numbered(5000));
  builder.AddMiniStream("EncryptionInfo", Numbered(200));
  const RecordingSink sink = Opened(builder.Build());
  EXPECT_EQ(Steps(sink.streams), std::vector<std::string>{"ole:EncryptionInfo"});
  EXPECT_EQ(sink.unread.count(Unread::kEncrypted), 1u);
}

TEST(Ole, ReadsTheBytesOfOneCompoundFileOnce) {
  // A compound file stored in another's stream is searched in that stream, not opened again
  // where it lies; one after the other is opened.
  CompoundFileBuilder inner;
  inner.AddStream("Inner", Numbered(4200, 5));
  const Bytes innerFile = inner.Build();
  CompoundFileBuilder outer;
  outer.AddStream("Package", innerFile);
  const Bytes outerFile = outer.Build();
  CompoundFileBuilder after;
  after.AddMiniStream("After", "bytes");
  const Bytes data = outerFile + after.Build();
  const auto reader = MakeOleReader(View(data));
  RecordingSink sink;
  reader->Open(0, sink);
  ASSERT_EQ(sink.streams.size(), 1u);
  EXPECT_EQ(sink.streams[0].bytes, innerFile);
  const std::size_t innerAt = outer.SectorOffset(outer.StreamSectors(0)[0]);
  ASSERT_EQ(data.substr(innerAt, 8), innerFile.substr(0, 8));
  reader->Open(innerAt, sink);
  EXPECT_EQ(sink.streams.size(), 1u) << "nothing more from the bytes read already";
  reader->Open(outerFile.size(), sink);
  ASSERT_EQ(sink.streams.size(), 2u);
  EXPECT_EQ(sink.streams[1].step, "ole:After");
}

}  // namespace
}  // namespace kartolov::deep
