// Deep mode on one part of an input (--range): the pictures whose first byte lies in the part,
// each measured to its end past it; every copy written; the ranges the other parts need noted;
// the partitions shared out by place, a file system read by the part that holds its signature.
// tests/parts_test gathers whole splits of a disk image; this runs under Wine too.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "deep/deep_analysis.h"
#include "filesystem_test_support.h"
#include "picture_support.h"
#include "text_container_support.h"

namespace kartolov::deep {
namespace {

using test::Bytes;

// What a dry run of the part finds: each picture as "kind@offset" (with its steps), and the
// claims it notes.
struct PartRun {
  std::vector<std::string> pictures;
  std::vector<PartClaims> claims;
};

PartRun RunPart(const Bytes& input, std::uint64_t start, std::uint64_t length) {
  AnalysisOptions options;
  options.Deep = true;
  options.DryRun = true;
  options.Part = InputPart{start, length};
  AnalysisState state(std::move(options));
  state.FileData = test::View(input);
  text_test::RecordsDisplay display;
  EXPECT_FALSE(RunDeepKinds(state, display, DeepKinds(), DeepContainers()));
  PartRun run{{}, state.Claims};
  for (const PictureRecord& r : display.records) {
    std::string text = r.ext.substr(1) + "@" + std::to_string(r.offset);
    for (const std::string& step : r.details.in) text += " " + step;
    if (r.details.at) text += " at " + std::to_string(*r.details.at);
    run.pictures.push_back(text);
  }
  return run;
}

Bytes Filler(std::size_t n) { return Bytes(n, '\x11'); }

TEST(DeepParts, APartFindsThePicturesThatBeginInItAndSaysWhatRunsOnPastIt) {
  const Bytes gif = test::Gif(20, 10), icon = test::IconOfAPng(32), png = test::Png(30, 20);
  const std::size_t gifAt = 100, secondGifAt = gifAt + gif.size() + 50;
  const std::size_t iconAt = secondGifAt + gif.size() + 50, pngAt = iconAt + icon.size() + 70;
  const Bytes input =
      Filler(gifAt) + gif + Filler(50) + gif + Filler(50) + icon + Filler(70) + png + Filler(30);
  const auto at = [](const char* kind, std::size_t offset) {
    return std::string(kind) + "@" + std::to_string(offset) + " at " + std::to_string(offset);
  };
  const std::uint64_t all = std::uint64_t{1} << 40;
  struct Case {
    std::uint64_t start, length;
    std::vector<std::string> pictures;
  };
  const std::vector<Case> cases{
      // Every copy on its own, and the icon's PNG frame part of it.
      {0, all, {at("gif", gifAt), at("gif", secondGifAt), at("ico", iconAt), at("png", pngAt)}},
      // The icon begins in the part and is read to its end past it.
      {0, iconAt + 10, {at("gif", gifAt), at("gif", secondGifAt), at("ico", iconAt)}},
      // The frame begins after the part that holds the icon: its part cannot know the icon.
      {iconAt + 10, all, {at("png", iconAt + 22), at("png", pngAt)}},
      {pngAt, 1, {at("png", pngAt)}},
      {pngAt + 1, all, {}},
      {gifAt + 1, secondGifAt - gifAt, {at("gif", secondGifAt)}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RunPart(input, c.start, c.length).pictures, c.pictures) << c.start << ":" << c.length;
  }
  // What the part around the icon's start says of it: the icon runs on past its end.
  const std::vector<PartClaims> claims = RunPart(input, 0, iconAt + 10).claims;
  ASSERT_EQ(claims.size(), 1u);
  EXPECT_TRUE(claims[0].in.empty());
  EXPECT_EQ(claims[0].spans, (PartClaims::Ranges{{iconAt, icon.size()}}));
}

TEST(DeepParts, PartitionsAreSharedOutAndAFileSystemReadByThePartOfItsSignature) {
  using namespace fs_test;  // NOLINT: the image builders
  const Bytes png = test::Png(40, 30);
  FatImage fat(16, 5000, 64);
  std::vector<std::uint32_t> clusters;
  for (std::uint32_t c = 20; (c - 20) * kSector < png.size(); ++c) clusters.push_back(c);
  fat.Store(clusters, png);
  fat.Root(NamedEntry("a.png", "A       PNG", kFile, clusters[0],
                      static_cast<std::uint32_t>(png.size())));
  std::vector<std::size_t> at;
  const Bytes disk = DiskWithMbr({{0x06, fat.image}}, {}, &at);
  const std::string where = std::to_string(at[0] + fat.ClusterAt(clusters[0]));
  // The partition is searched in place of the disk's bytes, its places the disk's.
  const std::string inFile = "png@" + std::to_string(at[0] + 510) + " mbr:1 fat:/a.png";
  const std::string carvedInPartition = "png@" + where + " mbr:1 at " + where;
  const std::uint64_t all = std::uint64_t{1} << 40;
  // The MBR's part and the FAT's: the file's picture, in whichever part the FAT's boot sector is.
  EXPECT_EQ(RunPart(disk, 0, all).pictures, (std::vector<std::string>{inFile, carvedInPartition}));
  EXPECT_EQ(RunPart(disk, 0, at[0]).pictures, std::vector<std::string>{});
  EXPECT_EQ(RunPart(disk, at[0], all).pictures,
            (std::vector<std::string>{inFile, carvedInPartition}));
  // Past the boot sector: the partition carved where it lies in the part, no file system read.
  EXPECT_EQ(RunPart(disk, at[0] + kSector, all).pictures,
            std::vector<std::string>{carvedInPartition});
}

}  // namespace
}  // namespace kartolov::deep
