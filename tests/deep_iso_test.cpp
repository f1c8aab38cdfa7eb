// The ISO 9660 reader: every file reached from the root handed as the view of its extent (a file
// in more than one extent joined), under its Joliet name where the disc has them, else its Rock
// Ridge name, else its ISO name without the version; and directories pointing at each other read
// once each.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "container_test_support.h"
#include "deep/containers/filesystem/iso9660.h"
#include "iso_test_support.h"
#include "picture_support.h"
#include "text_container_support.h"

namespace kartolov::deep {
namespace {

using namespace iso_build;  // NOLINT: the builders are this test's vocabulary
using test::View;

Bytes Pattern(std::size_t n, char seed) {
  Bytes bytes(n, '\0');
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(seed + (i * 5 + i / 249) % 19);
  return bytes;
}

RecordingSink Opened(const Bytes& image) {
  RecordingSink sink;
  MakeIsoReader(View(image))->Open(kIsoSignatureAt, sink);
  return sink;
}

const std::vector<IsoFile> kFiles = {
    {"", "README.;1", "readme", Pattern(300, 'a')},
    {"pics", "A.JPG;1", "a.jpg", Pattern(3000, 'b')},
    {"pics", "BIG_PHOT.JPG;1", "big photo.jpg", Pattern(5000, 'c'), true},
};

TEST(IsoReader, NamesFilesByJolietThenRockRidgeThenTheirIsoNames) {
  struct Case {
    IsoOptions options;
    std::vector<std::string> paths;
  };
  const Case cases[] = {
      {{true, true}, {"/readme", "/pics/a.jpg", "/pics/big photo.jpg"}},
      {{false, true}, {"/readme", "/pics/a.jpg", "/pics/big photo.jpg"}},
      {{false, false}, {"/README", "/PICS/A.JPG", "/PICS/BIG_PHOT.JPG"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.paths[0]);
    IsoWriter writer(kFiles, c.options);
    const RecordingSink sink = Opened(writer.Write());
    ASSERT_EQ(sink.streams.size(), 3u);
    EXPECT_TRUE(sink.unread.empty());
    // the root's file first, then the folder's
    const std::size_t order[] = {0, 1, 2};
    for (std::size_t i = 0; i < 3; ++i) {
      const auto& held = sink.streams[i];
      EXPECT_EQ(held.step, "iso:" + c.paths[i]);
      EXPECT_EQ(held.path, c.paths[i]);
      EXPECT_FALSE(held.deleted);
      EXPECT_TRUE(held.bytes == kFiles[order[i]].content);
      EXPECT_EQ(held.place, std::size_t{writer.FileLba(order[i])} * kSector);
    }
    EXPECT_EQ(sink.decoded, 5000u) << "only the file in two apart extents is copied";
  }
}

// Rock Ridge's relocation of a folder too deep for ISO 9660 (RelocatedDisc), its link and its
// mark each there or not.
struct Relocation {
  const char* what;
  bool link;             // /a's record links to the folder moved (CL)
  bool moved;            // /rr_moved's record says the folder is relocated (RE)
  std::uint32_t linked;  // the sector the link names
  std::vector<std::string> paths;
  bool broken = false;
};

TEST(IsoReader, ReadsRelocatedFoldersInThePlaceTheirLinkKeeps) {
  const std::vector<Relocation> cases = {
      {"linked and said relocated", true, true, 21, {"/a/deep/pic.png"}},
      {"said relocated, no link to it: where it lies", false, true, 21, {"/rr_moved/deep/pic.png"}},
      {"a link, not said relocated: read once, by the first met",
       true,
       false,
       21,
       {"/a/deep/pic.png"}},
      {"a link to no folder's start", true, true, 22, {"/rr_moved/deep/pic.png"}, true},
      {"a link back to its own folder", true, true, 19, {"/rr_moved/deep/pic.png"}},
  };
  const Bytes content = Pattern(700, 'r');
  for (const Relocation& c : cases) {
    const RecordingSink sink = Opened(RelocatedDisc(content, c.link, c.moved, c.linked));
    std::vector<std::string> paths;
    for (const auto& held : sink.streams) {
      paths.push_back(held.path);
      EXPECT_TRUE(held.bytes == content) << c.what;
    }
    EXPECT_EQ(paths, c.paths) << c.what;
    EXPECT_EQ(sink.unread.count(Unread::kBroken), c.broken ? 1u : 0u) << c.what;
  }
}

TEST(IsoReader, OpensOnlyAtTheFirstDescriptorAndOnlyOnce) {
  const Bytes image = IsoOf(kFiles);
  RecordingSink sink;
  const auto reader = MakeIsoReader(View(image));
  reader->Open(kIsoSignatureAt - 2048, sink);
  EXPECT_TRUE(sink.ReportedNothing());
  reader->Open(kIsoSignatureAt, sink);
  const std::size_t first = sink.Reports();
  EXPECT_EQ(sink.streams.size(), 3u);
  reader->Open(kIsoSignatureAt, sink);
  EXPECT_EQ(sink.Reports(), first);

  Bytes badBlockSize = image;
  badBlockSize.replace(16 * kSector + 128, 4, Both16(300));
  badBlockSize.replace(17 * kSector + 128, 4, Both16(300));
  EXPECT_TRUE(Opened(badBlockSize).ReportedNothing());
}

TEST(IsoReader, ReadsDirectoriesPointingAtEachOtherOnceAndClipsWhatLies) {
  for (const bool joliet : {true, false}) {
    SCOPED_TRACE(joliet ? "Joliet" : "primary");
    const Bytes cyclic = IsoOf(kFiles, {joliet, true, true});
    const RecordingSink sink = Opened(cyclic);
    EXPECT_EQ(sink.streams.size(), 3u);
  }
  // A root claiming 4 GiB in a disc of a few sectors; a file running past the end.
  IsoWriter writer(kFiles, {false, true});
  Bytes image = writer.Write();
  image.replace(16 * kSector + 156 + 10, 8, Both32(0xFFFFF000));
  const std::size_t cut = (writer.FileLba(2) + 2) * kSector + (5000 - kSector) - 500;
  const RecordingSink sink = Opened(image.substr(0, cut));
  EXPECT_GT(sink.unread.count(Unread::kBroken), 0u);
  ASSERT_EQ(sink.streams.size(), 3u);
  EXPECT_TRUE(sink.streams[2].bytes == kFiles[2].content.substr(0, 4500));
}

TEST(IsoDeepMode, WritesAPictureFromAFileInTwoExtentsWholeOnce) {
  const Bytes png = test::Png(48, 40);
  ASSERT_GT(png.size(), kSector);
  const Bytes image = IsoOf({{"", "P.PNG;1", "p.png", png, true}});
  std::string notes;
  std::vector<PictureRecord> records;
  const auto files = text_test::WrittenByDeepMode(image, &notes, &records);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(files.begin()->second == png);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].details.in, (std::vector<std::string>{"iso:/p.png"}));
}

}  // namespace
}  // namespace kartolov::deep
