// The deep driver with made-up kinds, so that what it keeps, in which order and under which
// names, is seen apart from any real format's walk.

#include <gtest/gtest.h>

#include "deep/deep_analysis.h"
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

}  // namespace
}  // namespace kartolov::test
