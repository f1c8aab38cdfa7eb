// The deep driver with made-up kinds, so that what it keeps, in which order and under which
// names, is seen apart from any real format's walk.

#include <gtest/gtest.h>

#include "deep/deep_analysis.h"
#include "deep/kinds/bmp.h"
#include "test_support.h"

namespace kartolov::test {
namespace {

using deep::DeepKind;
using deep::Span;

// "<" then a length digit: a picture of that many bytes from the "<", if it fits.
std::optional<Span> MeasureAngle(ByteView data, std::size_t at) {
  if (at + 1 >= data.size() || data[at + 1] < '2' || data[at + 1] > '9') return std::nullopt;
  const std::size_t length = data[at + 1] - '0';
  if (length > data.size() - at) return std::nullopt;
  return Span{at, length};
}

// "{" found one byte into its picture, which runs to the next "}".
std::optional<Span> MeasureBrace(ByteView data, std::size_t at) {
  if (at == 0) return std::nullopt;
  for (std::size_t i = at; i < data.size(); ++i)
    if (data[i] == '}') return Span{at - 1, i + 1 - (at - 1)};
  return std::nullopt;
}

constexpr std::uint8_t kAngle[] = {'<'};
constexpr std::uint8_t kBrace[] = {'{'};
constexpr std::uint8_t kBang[] = {'!'};
// ".a" twice (two signatures of one kind), then ".b": the order of their extensions.
const DeepKind kKinds[] = {
    {".a", kAngle, MeasureAngle}, {".a", kBang, MeasureAngle}, {".b", kBrace, MeasureBrace}};

struct Written {
  std::vector<std::string> pictures;
  std::map<std::string, Bytes> files;
};

Written RunDeep(const Bytes& data) {
  ScratchDir out;
  AnalysisState state;
  state.FileData = View(data);
  std::error_code error;
  EXPECT_TRUE(state.Folder.Make(out.path(), "pictures", error));
  state.OutDir = out / "pictures";
  RecordingDisplay display;
  deep::RunDeepKinds(state, display, kKinds);
  Written written{display.pictures, {}};
  for (const std::string& name : NamesIn(state.OutDir))
    written.files[name] = ReadFile(state.OutDir / name);
  return written;
}

TEST(DeepDriver, NumbersByKindThenPlaceAndDropsWhatLiesInsideAnother) {
  // x{..<3.}  : the brace picture holds an angle one, which is then part of it.
  // <4ab       : an angle picture by itself; !5xyz another of the same kind by another signature.
  const Bytes data = "-x{ab<3c}--<4ab--!5xyz--";
  const Written w = RunDeep(data);
  EXPECT_EQ(w.pictures, (std::vector<std::string>{"Pic001.a", "Pic002.a", "Pic003.b"}));
  EXPECT_EQ(w.files, (std::map<std::string, Bytes>{
                         {"Pic001.a", "<4ab"}, {"Pic002.a", "!5xyz"}, {"Pic003.b", "x{ab<3c}"}}));
}

TEST(DeepDriver, WritesTheSameBytesOnceAtTheirFirstPlace) {
  const Bytes data = "{q}.<3z.{q}.<3z.<3y";
  const Written w = RunDeep(data);
  EXPECT_EQ(w.files, (std::map<std::string, Bytes>{
                         {"Pic001.a", "<3z"}, {"Pic002.a", "<3y"}, {"Pic003.b", ".{q}"}}));
}

TEST(DeepDriver, KeepsPicturesThatOnlyOverlap) {
  // <6abc{ends at the "}" after the angle picture's end: neither lies inside the other.
  const Bytes data = "<6abx{ab}";
  const Written w = RunDeep(data);
  EXPECT_EQ(w.files, (std::map<std::string, Bytes>{{"Pic001.a", "<6abx{"}, {"Pic002.b", "x{ab}"}}));
}

TEST(DeepDriver, KeepWholeRemembersWhereElseTheSameBytesLie) {
  const Bytes data = "<3a..<3a..<3a";
  std::vector<deep::Found> found;
  for (std::size_t at : {10u, 0u, 5u}) found.push_back({0, Span{at, 3}});
  const auto kept = deep::KeepWhole(View(data), found);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].span.start, 0u);
  EXPECT_EQ(kept[0].alsoAt, (std::vector<std::size_t>{5, 10}));
}

// A 24-bit bitmap of 32 x 4 pixels, all of one value but for `mark`'s four bytes in the middle:
// bitmaps of different marks have one length and the same first and last bytes.
Bytes MarkedBmp(std::uint32_t mark) {
  constexpr std::uint32_t kPixels = 32 * 3 * 4;
  const Bytes dib = Le32(40) + Le32(32) + Le32(4) + Le16(1) + Le16(24) + Bytes(24, '\0');
  return "BM" + Le32(54 + kPixels) + Le32(0) + Le32(54) + dib + Bytes(kPixels / 2, 'p') +
         Le32(mark) + Bytes(kPixels / 2 - 4, 'p');
}

TEST(DeepDriver, KeepsPicturesThatDifferOnlyInTheMiddleAndEqualOnesOnce) {
  constexpr std::uint32_t kDistinct = 300;
  Bytes data;
  for (std::uint32_t mark = 0; mark < kDistinct; ++mark) data += MarkedBmp(mark);
  const std::size_t length = MarkedBmp(0).size();
  for (const std::uint32_t mark : {7u, 250u, 7u}) data += MarkedBmp(mark);
  const DeepKind bmp[] = {deep::kDeepBmp};
  AnalysisState state;
  state.FileData = View(data);
  SilentDisplay display(1 << 20);
  const auto kept = deep::KeepWhole(View(data), deep::FindAll(state, display, View(data), bmp));
  ASSERT_EQ(kept.size(), kDistinct);
  for (std::uint32_t mark = 0; mark < kDistinct; ++mark) {
    ASSERT_EQ(kept[mark].span.start, mark * length) << mark;
    const std::vector<std::size_t> copies =
        mark == 7     ? std::vector{kDistinct * length, (kDistinct + 2) * length}
        : mark == 250 ? std::vector{(kDistinct + 1) * length}
                      : std::vector<std::size_t>{};
    EXPECT_EQ(kept[mark].alsoAt, copies) << mark;
  }
}

// The rows stand in the order of their extensions, each kind's entries side by side, so that
// numbering by kind follows the alphabet as in the window program.
TEST(DeepKinds, StandInTheOrderOfTheirExtensions) {
  std::vector<std::string> extensions;
  for (const DeepKind& kind : deep::DeepKinds()) {
    ASSERT_FALSE(kind.Signature.empty()) << kind.Ext;
    if (extensions.empty() || extensions.back() != kind.Ext) extensions.push_back(kind.Ext);
  }
  EXPECT_EQ(extensions,
            (std::vector<std::string>{".avif", ".bmp", ".cur", ".emf", ".gif", ".heic", ".ico",
                                      ".jpg", ".png", ".svg", ".tif", ".webp", ".wmf"}));
}

}  // namespace
}  // namespace kartolov::test
