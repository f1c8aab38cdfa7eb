// The NTFS reader: files through the MFT's records with their fixups put back, resident and
// through runlists (fragmented, sparse, compressed, in extension records), deleted records,
// the paths from the root; and what it does with records and runlists that do not make sense.

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "container_test_support.h"
#include "deep/containers/filesystem/lznt1.h"
#include "deep/containers/filesystem/ntfs.h"
#include "ntfs_test_support.h"
#include "text_container_support.h"

namespace kartolov::deep {
namespace {

using namespace test_ntfs;
using test::View;

// Keeps what each file was handed with besides its bytes.
class FileSink : public RecordingSink {
 public:
  std::vector<std::string> files;  // "step path deleted|live bytes"

  // Takes the place of the base's handling of a file, so it passes the bytes on to Stream itself.
  // Tests that read `streams`, `decoded` or `unread` depend on that call.
  void File(std::string_view step, std::size_t place, ByteView bytes, FileFacts facts) override {
    files.push_back(std::string(step) + " " + std::string(facts.path) +
                    (facts.deleted ? " deleted " : " live ") + Text(bytes));
    Stream(step, place, bytes);
  }
};

// Opens the image once, at the place of its signature. The results gather in the sink, so a sink
// used for a second image would still hold the files of the first.
std::vector<std::string> FilesIn(const Bytes& image, FileSink& sink) {
  const auto reader = MakeNtfsReader(View(image));
  reader->Open(kNtfsSignatureOffset, sink);
  return sink.files;
}

// The i / 251 term keeps clusters apart. Since 31 * 1024 is a multiple of 256, without it each
// cluster of 1 KiB would hold the same bytes, and clusters read in the wrong order would go
// unseen. With seed 1, byte 0 is 7 and byte 1024 is 7 + 4 = 11.
Bytes Numbered(std::size_t size, unsigned seed = 1) {
  Bytes out;
  for (std::size_t i = 0; i < size; ++i)
    out += static_cast<char>((i * 31 + seed * 7 + i / 251) % 256);
  return out;
}

// For images with clusters of 1 KiB, as most tests here have. Other cluster sizes must call
// NonResident themselves.
Bytes Data(const NonResidentData& data) { return NonResident(data, 1024); }

// The line FileSink keeps for a live file. The path stands in it twice, once in the step and once
// in the facts handed with the bytes.
std::string Live(const std::string& path, const Bytes& bytes) {
  return "ntfs:" + path + " " + path + " live " + bytes;
}

struct Case {
  const char* what;
  // Fills an image that starts out empty for each case. It may also replace the image altogether,
  // as the case with half-kilobyte clusters does.
  std::function<void(NtfsImage&)> build;
  std::vector<std::string> files;
  // Left empty by most cases, and compared all the same: such a case demands that nothing was
  // reported as unread.
  std::multiset<Unread> unread = {};
};

const Bytes kSmall = Numbered(700);        // resident, over the fixup at byte 510 of its record
const Bytes kPicture = Numbered(2500, 2);  // three clusters' worth
// 8,500 bytes, so that LZNT1, which packs in chunks of 4,096, needs three chunks for it. Long runs
// of one letter stand beside stretches that vary.
const Bytes kPacked = Bytes(3000, 'a') + Numbered(2000, 3) + Bytes(3000, 'a') + Numbered(500, 4);

const std::vector<Case>& Cases() {
  // Built at the first call, when the constants above already hold their bytes. The first argument
  // of FileName is the record of the parent folder, and 5 is the root.
  static const std::vector<Case> cases = {
      {"a resident file split by its record's fixup, its bytes put back",
       [](NtfsImage& image) {
         image.PutRecord(16, FileRecord({FileName(5, "small.txt"), Resident(0x80, kSmall)}));
       },
       {Live("/small.txt", kSmall)}},
      {"a contiguous file in a folder, and the folder's name from its record",
       [](NtfsImage& image) {
         image.PutRecord(16, FileRecord({FileName(5, "Pictures")}, kInUse | kDirectoryFlag));
         image.PutRecord(17, FileRecord({FileName(16, "a.jpg"), Data({{{50, 3}}, 2500})}));
         image.PutClusters(50, kPicture);
       },
       {Live("/Pictures/a.jpg", kPicture)}},
      {"a fragmented file, a run before the one it follows",
       [](NtfsImage& image) {
         // A runlist stores each run's start as a signed distance from the one before. From 60 to
         // 45 that is -15, so a reader that took distances as unsigned would land outside the
         // file.
         image.PutRecord(
             16, FileRecord({FileName(5, "frag.bin"), Data({{{60, 1}, {45, 1}, {70, 1}}, 2500})}));
         image.PutClusters(60, kPicture.substr(0, 1024));
         image.PutClusters(45, kPicture.substr(1024, 1024));
         image.PutClusters(70, kPicture.substr(2048));
       },
       {Live("/frag.bin", kPicture)}},
      {"a sparse run read as zeros, and zeros past the initialized size",
       [](NtfsImage& image) {
         NonResidentData d{{{50, 1}, {kSparse, 1}, {52, 1}}, 2500};
         // The third cluster holds bytes 2048 to 3071 of the file. Up to 2300 they are read, which
         // is 252 bytes, and the 200 from there to the size of 2500 must be zeros whatever the
         // cluster holds.
         d.initialized = 2300;
         image.PutRecord(16, FileRecord({FileName(5, "sparse.bin"), Data(d)}));
         image.PutClusters(50, kPicture.substr(0, 1024));
         image.PutClusters(52, kPicture.substr(2048));
       },
       {Live("/sparse.bin", kPicture.substr(0, 1024) + Bytes(1024, '\0') +
                                kPicture.substr(2048, 252) + Bytes(200, '\0'))}},
      {"a deleted record handed as deleted, after the live files",
       [](NtfsImage& image) {
         // The flags of 0 leave out kInUse, which is what makes a record deleted. It has the lower
         // number and is still expected after the live file.
         image.PutRecord(16, FileRecord({FileName(5, "gone.jpg"), Data({{{50, 3}}, 2500})}, 0));
         image.PutRecord(17, FileRecord({FileName(5, "kept.txt"), Resident(0x80, "kept")}));
         image.PutClusters(50, kPicture);
       },
       {Live("/kept.txt", "kept"), "ntfs:/gone.jpg /gone.jpg deleted " + kPicture}},
      {"a deleted file whose first clusters a live one took since: cut there, so left out",
       [](NtfsImage& image) {
         image.PutRecord(16, FileRecord({FileName(5, "old.jpg"), Data({{{50, 3}}, 2500})}, 0));
         // Cluster 50 now belongs to the live file. The deleted one loses its very first cluster,
         // so nothing of it is left to hand on, and no unread entry is expected for it.
         image.PutRecord(17, FileRecord({FileName(5, "new.bin"), Data({{{50, 1}}, 1024})}));
         image.PutClusters(50, kPicture);
       },
       {Live("/new.bin", kPicture.substr(0, 1024))}},
      {"two deleted files that held one cluster: the one written later has it, wherever its "
       "record lies",
       [](NtfsImage& image) {
         const auto deleted = [&](std::uint64_t n, const char* name, std::uint64_t time,
                                  std::vector<Run> runs, std::uint64_t size) {
           image.PutRecord(n, FileRecord({StandardInformation(time), FileName(5, name),
                                          Data({std::move(runs), size})},
                                         0));
         };
         // All three claim cluster 50, and the times 100, 300 and 200 settle it. The winner has
         // neither the first nor the last record, so going by record order in either direction
         // would give a wrong answer. The other two lose their first cluster and are left out.
         deleted(16, "filler.txt", 100, {{50, 1}}, 1024);
         deleted(17, "later.jpg", 300, {{60, 1}, {50, 1}}, 2048);
         deleted(18, "earlier.jpg", 200, {{50, 2}}, 2048);
         image.PutClusters(60, kPicture.substr(0, 1024));
         image.PutClusters(50, kPicture.substr(1024, 2048));
       },
       {"ntfs:/later.jpg /later.jpg deleted " + kPicture.substr(0, 2048)}},
      {"the extents of an attribute list's extension records, in the order of their clusters",
       [](NtfsImage& image) {
         // An entry names the attribute's type, the first cluster of the extent within the file,
         // and the record that holds it. Record 16 itself has no data attribute, so the bytes can
         // be found only through this list.
         const Bytes list =
             ListEntry(0x30, 0, 16, 1) + ListEntry(0x80, 0, 20, 0) + ListEntry(0x80, 2, 21, 0);
         image.PutRecord(16, FileRecord({Resident(0x20, list), FileName(5, "listed.bin")}));
         // The first extent carries the size of the whole file. The second says 0 for it and is
         // placed by `startVcn`: its cluster 80 follows the two clusters of the first.
         NonResidentData first{{{50, 2}}, 2500}, second{{{80, 1}}, 0};
         second.startVcn = 2;
         image.PutRecord(21, FileRecord({Data(second)}, kInUse, 16));
         image.PutRecord(20, FileRecord({Data(first)}, kInUse, 16));
         image.PutClusters(50, kPicture.substr(0, 2048));
         image.PutClusters(80, kPicture.substr(2048));
       },
       {Live("/listed.bin", kPicture)}},
      {"an attribute list of its own clusters, naming extents in two records",
       [](NtfsImage& image) {
         const Bytes list = ListEntry(0x80, 0, 20, 0) + ListEntry(0x80, 1, 21, 0);
         // Here the list lies outside the record, in cluster 95. It has to be read through its own
         // runlist before the extents it names can be found.
         NonResidentData listed{{{95, 1}}, list.size()};
         listed.type = 0x20;
         NonResidentData first{{{50, 1}}, 2000}, second{{{52, 1}}, 0};
         second.startVcn = 1;
         image.PutRecord(16, FileRecord({Data(listed), FileName(5, "far.bin")}));
         image.PutRecord(20, FileRecord({Data(first)}, kInUse, 16));
         image.PutRecord(21, FileRecord({Data(second)}, kInUse, 16));
         image.PutClusters(95, list);
         image.PutClusters(50, kPicture.substr(0, 1024));
         // The file is 2000 bytes long, so the second cluster gives 2000 - 1024 = 976 of them.
         image.PutClusters(52, kPicture.substr(1024, 976));
       },
       {Live("/far.bin", kPicture.substr(0, 2000))}},
      {"an LZNT1-compressed unit, a unit stored as it is, and a sparse one",
       [](NtfsImage& image) {
         const Bytes unit = kPacked + Bytes(16 * 1024 - kPacked.size(), 'z');
         const Bytes packed = Lznt1(unit);
         // Rounded up to whole clusters. A compression unit is 16 clusters, and the sparse run
         // after the packed clusters fills the unit up. That is how a packed unit is told from one
         // stored in 16 real clusters, and from one that is sparse throughout.
         const std::uint64_t packedClusters = (packed.size() + 1023) / 1024;
         NonResidentData d{
             {{90, packedClusters}, {kSparse, 16 - packedClusters}, {110, 16}, {kSparse, 16}},
             3 * 16 * 1024};
         d.compressed = true;
         image.PutRecord(16, FileRecord({FileName(5, "packed.txt"), Data(d)}));
         image.PutClusters(90, packed);
         image.PutClusters(110, Numbered(16 * 1024, 5));
       },
       {Live("/packed.txt", kPacked + Bytes(16 * 1024 - kPacked.size(), 'z') +
                                Numbered(16 * 1024, 5) + Bytes(16 * 1024, '\0'))}},
      {"a named stream beside the unnamed one; the Win32 name over the DOS one",
       [](NtfsImage& image) {
         // The third argument of FileName is the namespace, 2 for DOS and 1 for Win32. The DOS
         // name comes first, so taking the first name found would fail. A named stream is handed
         // as a file of its own, its name after a colon.
         image.PutRecord(
             16, FileRecord({FileName(5, "LONGNA~1.TXT", 2), FileName(5, "Long name.txt", 1),
                             Resident(0x80, "main"), Resident(0x80, "side", "meta")}));
       },
       {Live("/Long name.txt", "main"), Live("/Long name.txt:meta", "side")}},
      {"metafiles left alone: the first 16 records and '$' names in the root",
       [](NtfsImage& image) {
         // Four ways to be left alone or not: a record below 16, a '$' name in the root, a file
         // under the root's $Extend, and a '$' name in an ordinary folder. Only the last is a
         // user's file and is expected.
         image.PutRecord(3, FileRecord({FileName(5, "$Volume"), Resident(0x80, "volume")}));
         image.PutRecord(16, FileRecord({FileName(5, "$Secret"), Resident(0x80, "secret")}));
         image.PutRecord(17, FileRecord({FileName(11, "$Quota"), Resident(0x80, "quota")}));
         image.PutRecord(11, FileRecord({FileName(5, "$Extend")}, kInUse | kDirectoryFlag));
         image.PutRecord(18, FileRecord({FileName(5, "ok")}, kInUse | kDirectoryFlag));
         image.PutRecord(19, FileRecord({FileName(18, "$in.txt"), Resident(0x80, "user")}));
       },
       {Live("/ok/$in.txt", "user")}},
      {"an MFT in two runs, a record lying over both",
       [](NtfsImage& image) {
         // Half-kilobyte clusters: record 17 is clusters 34 and 35 of the MFT.
         image = NtfsImage(320, 512, 1024);
         // The first run holds clusters 0 to 34 of the MFT and the second 35 to 63, which is room
         // for 32 records of 1 KiB. Record 17 has its first half at the end of one run and its
         // second half at the start of the other.
         image.SetMftRuns({{8, 35}, {200, 29}});
         image.PutRecord(17, FileRecord({FileName(5, "over.txt"), Resident(0x80, kSmall)}));
         image.PutRecord(30, FileRecord({FileName(5, "far.txt"), Resident(0x80, "far")}));
       },
       {Live("/over.txt", kSmall), Live("/far.txt", "far")}},
      {"a runlist past the volume cut, what lies in it read; a deleted one left alone",
       [](NtfsImage& image) {
         // Cluster 5000 is past the end of the volume. The live file gives the 1024 bytes of its
         // first run, and the cut is noted as broken. The deleted file gives neither bytes nor a
         // note.
         image.PutRecord(16,
                         FileRecord({FileName(5, "cut.bin"), Data({{{50, 1}, {5000, 2}}, 2500})}));
         image.PutRecord(
             17, FileRecord({FileName(5, "gone.bin"), Data({{{60, 1}, {5000, 2}}, 2500})}, 0));
         image.PutClusters(50, kPicture);
       },
       {Live("/cut.bin", kPicture.substr(0, 1024))},
       {Unread::kBroken}},
      {"folders whose parents come back on each other: cut, each file once",
       [](NtfsImage& image) {
         // A lies in B and B in A. The expected paths agree on one cut, with B at the top: A is
         // /B/A and B is /B. Walking up afresh from record 17 would put A on top and give
         // /A/B/g.txt instead.
         image.PutRecord(16, FileRecord({FileName(17, "A")}, kInUse | kDirectoryFlag));
         image.PutRecord(17, FileRecord({FileName(16, "B")}, kInUse | kDirectoryFlag));
         image.PutRecord(18, FileRecord({FileName(16, "f.txt"), Resident(0x80, "f")}));
         image.PutRecord(19, FileRecord({FileName(17, "g.txt"), Resident(0x80, "g")}));
       },
       {Live("/B/A/f.txt", "f"), Live("/B/g.txt", "g")}},
  };
  return cases;
}

TEST(Ntfs, HandsEachFileWithItsPathAndBytes) {
  for (const Case& c : Cases()) {
    NtfsImage image;
    c.build(image);
    FileSink sink;
    EXPECT_EQ(FilesIn(image.Build(), sink), c.files) << c.what;
    EXPECT_EQ(sink.unread, c.unread) << c.what;
  }
}

TEST(Ntfs, NamesAnEncryptedFileAsNotOpened) {
  NtfsImage image;
  NonResidentData secret{{{50, 3}}, 2500};
  // The file must not come out as a stream of encrypted bytes. It is named among what was not
  // opened, and the files beside it are read as usual.
  secret.encrypted = true;
  image.PutRecord(16, FileRecord({FileName(5, "secret.jpg"), Data(secret)}));
  image.PutRecord(17, FileRecord({FileName(5, "open.txt"), Resident(0x80, "open")}));
  FileSink sink;
  EXPECT_EQ(FilesIn(image.Build(), sink), std::vector<std::string>{Live("/open.txt", "open")});
  EXPECT_EQ(sink.notOpened, std::set<std::string>{"ntfs (EFS)"});
}

TEST(Ntfs, SkipsARecordWhoseFixupsDoNotMatch) {
  NtfsImage image;
  image.PutRecord(16, FileRecord({FileName(5, "torn.txt"), Resident(0x80, kSmall)}));
  image.PutRecord(17, FileRecord({FileName(5, "whole.txt"), Resident(0x80, "whole")}));
  Bytes built = image.Build();
  // The last two bytes of each 512-byte stride must equal the number kept in the record's header.
  // A mismatch means that the strides were not written together, so the whole record is skipped,
  // and the next one is still read.
  built[image.RecordAt(16) + 1022] ^= 1;  // the second stride's end no longer the number
  FileSink sink;
  EXPECT_EQ(FilesIn(built, sink), std::vector<std::string>{Live("/whole.txt", "whole")});
}

TEST(Ntfs, SaysWhereTheFixupsOfAResidentFileLie) {
  NtfsImage image;
  image.PutRecord(16, FileRecord({FileName(5, "small.txt"), Resident(0x80, kSmall)}));
  FileSink sink;
  FilesIn(image.Build(), sink);
  // In the volume these two bytes hold the fixup number and not the file's own bytes, so the raw
  // image differs from the file there. The second stride's end at 1022 is not expected, as the 700
  // bytes stop before it.
  EXPECT_EQ(sink.leftOut,
            (std::set<std::size_t>{image.RecordAt(16) + 510, image.RecordAt(16) + 511}));
}

// A fragmented file's runs: where each breaks off in the volume, the last byte before the break
// is said left out, so that no picture is carved across it into other clusters.
TEST(Ntfs, SaysWhereTheRunsOfAFileBreakOff) {
  struct RunCase {
    const char* what;
    NonResidentData data;
    std::set<std::size_t> leftOut;  // in clusters of 1 KiB: the last byte of each
  };
  // For cluster 50 this is 51 * 1024 - 1 = 52223. Only a break with more of the file after it
  // counts: 60 followed by 61 is no break, and a run beyond the file's size is not used at all.
  const auto last = [](std::size_t cluster) { return (cluster + 1) * 1024 - 1; };
  const std::vector<RunCase> cases = {
      {"one run", {{{50, 3}}, 2500}, {}},
      {"runs out of order", {{{60, 1}, {45, 1}, {70, 1}}, 2500}, {last(60), last(45)}},
      {"runs one after another", {{{60, 1}, {61, 2}}, 2500}, {}},
      {"a sparse run between", {{{50, 1}, {kSparse, 1}, {52, 1}}, 2500}, {last(50)}},
      {"a last run past the file's size", {{{50, 2}, {80, 2}}, 2048}, {}},
  };
  for (const RunCase& c : cases) {
    NtfsImage image;
    image.PutRecord(16, FileRecord({FileName(5, "f.bin"), Data(c.data)}));
    FileSink sink;
    // This call also fills `leftOut`, so it has to come before the comparison below. The clusters
    // hold no special bytes, as only their places matter.
    ASSERT_EQ(FilesIn(image.Build(), sink).size(), 1u) << c.what;
    EXPECT_EQ(sink.leftOut, c.leftOut) << c.what;
  }
}

TEST(Ntfs, ReadsTheGeometryOfTheBootSector) {
  struct Geometry {
    const char* what;
    std::size_t at;
    // Written over the boot sector at `at`. An empty value leaves the boot sector as built, which
    // checks that the image opens before any field is changed.
    Bytes value;
    bool opens;
  };
  const std::vector<Geometry> cases = {
      {"as written", 0, Bytes(), true},
      {"records of 2^10 bytes written as -10", 0x40, Bytes(1, '\xF6'), true},
      {"records of 2^20 bytes, too large", 0x40, Bytes(1, '\xEC'), false},
      {"records of 256 bytes, short of a stride", 0x40, Bytes(1, '\xF8'), false},
      {"no sectors per cluster", 0x0D, Bytes(1, '\0'), false},
      {"3 sectors per cluster", 0x0D, Bytes(1, 3), false},
      {"sectors of 100 bytes", 0x0B, Le16(100), false},
      {"an MFT past the volume", 0x30, Le64(100000), false},
  };
  for (const Geometry& g : cases) {
    NtfsImage image;
    image.PutRecord(16, FileRecord({FileName(5, "x"), Resident(0x80, "x")}));
    if (!g.value.empty()) image.SetBootField(g.at, g.value);
    FileSink sink;
    EXPECT_EQ(FilesIn(image.Build(), sink).size(), g.opens ? 1u : 0u) << g.what;
  }
}

TEST(Ntfs, ReadsClustersOf64KiBWrittenAsANegativeExponent) {
  // 128 sectors per cluster, written as -7: 2^7.
  NtfsImage image(12, 65536, 1024);
  image.SetBootField(0x0D, Bytes(1, '\xF9'));
  // One cluster of 64 KiB is room for 64 records of 1 KiB, so record 16 still lies in the first
  // cluster of the MFT.
  image.SetMftRuns({{1, 1}});
  image.PutRecord(16, FileRecord({FileName(5, "big.bin"), NonResident({{{3, 1}}, 70000}, 65536)}));
  image.PutClusters(3, Numbered(65536));
  FileSink sink;
  const auto files = FilesIn(image.Build(), sink);
  ASSERT_EQ(sink.streams.size(), 1u);
  EXPECT_EQ(sink.streams[0].bytes, Numbered(65536));  // what the one run holds of 70000
}

TEST(Ntfs, OpensOnlyAtTheStartOfItsData) {
  NtfsImage image;
  image.PutRecord(16, FileRecord({FileName(5, "x"), Resident(0x80, "x")}));
  const Bytes built = image.Build();
  FileSink sink;
  const auto reader = MakeNtfsReader(View("junk" + built));
  // With four bytes in front, the signature is found at 7 instead of 3. The volume would then not
  // begin where the data does, and every offset in it would be off by four.
  EXPECT_TRUE(OpenAtEverySignature(*reader, "junk" + built, "NTFS    ", sink).empty());
  const auto once = MakeNtfsReader(View(built));
  EXPECT_EQ(OpenAtEverySignature(*once, built, "NTFS    ", sink), std::vector<std::size_t>{3});
  // The reader has already opened this volume through its signature, so a second call must add no
  // file. The sink is shared with the shifted image above, so the count of 1 covers all three
  // openings.
  once->Open(kNtfsSignatureOffset, sink);
  EXPECT_EQ(sink.files.size(), 1u);  // opened once
}

TEST(Ntfs, DecodesNoMoreThanItMay) {
  NtfsImage image;
  image.PutRecord(16, FileRecord({FileName(5, "a.bin"), Data({{{50, 3}}, 2500})}));
  image.PutRecord(17, FileRecord({FileName(5, "b.bin"), Data({{{60, 3}}, 2500})}));
  image.PutClusters(50, kPicture);
  FileSink sink;
  // The first file takes 2500 of the 3000 bytes and the second gets the 500 that are left. The
  // allowance is for all files of the reader together, not for each one.
  sink.allowance = 3000;
  FilesIn(image.Build(), sink);
  ASSERT_EQ(sink.streams.size(), 2u);
  EXPECT_EQ(sink.streams[0].bytes, kPicture);
  EXPECT_EQ(sink.streams[1].bytes.size(), 500u);
  EXPECT_EQ(sink.decoded, 3000u);
  EXPECT_EQ(sink.unread, std::multiset<Unread>{Unread::kStreamCut});
}

TEST(Lznt1, DecodesLiteralsReferencesAndStoredChunks) {
  const Bytes text = kPacked + Numbered(6000, 9);
  std::vector<std::uint8_t> out;
  const Bytes packed = Lznt1(text);
  EXPECT_LT(packed.size(), text.size());
  EXPECT_TRUE(DecodeLznt1(View(packed), 1 << 20, out));
  EXPECT_EQ(Text(out), text);
  // A stored chunk (its flag clear): 4096 bytes as they are, then a compressed one.
  const Bytes stored = Le16(0x3000 | 4095) + Numbered(4096, 6) + Lznt1("abcabcabcabc");
  out.clear();
  EXPECT_TRUE(DecodeLznt1(View(stored), 1 << 20, out));
  EXPECT_EQ(Text(out), Numbered(4096, 6) + "abcabcabcabc");
  // Cut at the limit; a reference before the chunk's start is broken, what came before kept.
  out.clear();
  // Reaching the limit is no error: the result is true, with the first 100 bytes. False is kept
  // for data that makes no sense.
  EXPECT_TRUE(DecodeLznt1(View(packed), 100, out));
  EXPECT_EQ(Text(out), text.substr(0, 100));
  out.clear();
  // Four bytes of data: the flags, a literal and a reference. Flags of 2 mean that the first item
  // is a literal and the second a reference. With one byte put out, the top four bits of 0x1000
  // hold the distance less one, so it reaches 2 back where there is only 1.
  const Bytes backwards = Le16(0xB000 | 3) + Bytes(1, '\x02') + "a" + Le16(0x1000);
  EXPECT_FALSE(DecodeLznt1(View(backwards), 100, out));
  EXPECT_EQ(Text(out), "a");
}

TEST(Ntfs, DeepModeWritesAResidentPngSplitByTheFixupWholeOnce) {
  const Bytes png = text_test::Png(24, 20);
  // The two bounds keep the test to the point. The picture must be long enough to lie over the
  // fixup at byte 510 of its record, and short enough to fit in a record of 1 KiB with the
  // headers.
  ASSERT_GT(png.size(), 500u);
  ASSERT_LT(png.size(), 800u);
  NtfsImage image;
  image.PutRecord(16, FileRecord({FileName(5, "dot.png"), Resident(0x80, png)}));
  std::string notes;
  const auto written = text_test::WrittenByDeepMode(image.Build(), &notes);
  // Exactly one file: the picture read through its record. A second one, carved from the raw
  // volume with the fixup number inside it, would fail here.
  ASSERT_EQ(written.size(), 1u) << notes;
  EXPECT_EQ(written.begin()->second, png);
}

}  // namespace
}  // namespace kartolov::deep
