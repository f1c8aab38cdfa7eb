// The deep driver with made-up kinds, so that what it keeps, in which order and under which
// names, is seen apart from any real format's walk.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <tuple>

#include "deep/deep_analysis.h"
#include "deep/kinds/bmp.h"
#include "test_support.h"

namespace kartolov::test {
namespace {

using deep::DeepKind;
using deep::Span;

// "<" then a length digit: a picture of that many bytes from the "<", if it fits.
std::optional<Span> MeasureAngle(ByteView data, std::size_t at, deep::WalkMemo*) {
  if (at + 1 >= data.size() || data[at + 1] < '2' || data[at + 1] > '9') return std::nullopt;
  const std::size_t length = data[at + 1] - '0';
  if (length > data.size() - at) return std::nullopt;
  return Span{at, length};
}

// "{" found one byte into its picture, which runs to the next "}".
std::optional<Span> MeasureBrace(ByteView data, std::size_t at, deep::WalkMemo*) {
  if (at == 0) return std::nullopt;
  for (std::size_t i = at; i < data.size(); ++i)
    if (data[i] == '}') return Span{at - 1, i + 1 - (at - 1)};
  return std::nullopt;
}

constexpr std::uint8_t kAngle[] = {'<'};
constexpr std::uint8_t kBrace[] = {'{'};
constexpr std::uint8_t kBang[] = {'!'};
constexpr ByteView kAngleOrBang[] = {kAngle, kBang};
constexpr ByteView kBraces[] = {kBrace};
// ".a" of two signatures, then ".b": the order of their extensions.
const DeepKind kKinds[] = {{".a", "A", kAngleOrBang, MeasureAngle},
                           {".b", "B", kBraces, MeasureBrace}};

// "#" then a byte n: a container holding the n bytes after it, each one less than it lies.
// What it holds is searched in turn, so Packed("<3z") holds the picture "<3z", and containers
// nest without showing what they hold at any level.
class ShiftedReader final : public deep::ContainerReader {
 public:
  explicit ShiftedReader(ByteView data) : data_(data) {}
  void Open(std::size_t at, deep::ContainerSink& sink) override {
    if (at + 1 >= data_.size()) return;
    const std::size_t length = data_[at + 1];
    if (length == 0 || length > data_.size() - at - 2 || !sink.FirstDecodeOf(at + 2)) return;
    std::vector<std::uint8_t> held(data_.begin() + at + 2, data_.begin() + at + 2 + length);
    for (std::uint8_t& b : held) --b;
    sink.Decoded(held.size());
    sink.Stream("shift:" + std::to_string(length), 0, held);
  }

 private:
  ByteView data_;
};

Bytes Packed(const Bytes& inside) {
  Bytes held(1, '#');
  held += static_cast<char>(inside.size());
  for (const char b : inside) held += static_cast<char>(b + 1);
  return held;
}

// "@" then a digit n: a picture of kind .b rebuilt from the n bytes after the digit, which it
// carries as they lie, with "@" before them.
class RebuildingReader final : public deep::ContainerReader {
 public:
  explicit RebuildingReader(ByteView data) : data_(data) {}
  void Open(std::size_t at, deep::ContainerSink& sink) override {
    if (at + 1 >= data_.size() || data_[at + 1] < '1' || data_[at + 1] > '9') return;
    const std::size_t length = data_[at + 1] - '0';
    if (length > data_.size() - at - 2) return;
    deep::RebuiltPicture picture;
    picture.ext = ".b";
    picture.bytes.push_back('@');
    picture.bytes.insert(picture.bytes.end(), data_.begin() + at + 2,
                         data_.begin() + at + 2 + length);
    picture.carried.push_back({at + 2, length});
    sink.Picture("built", 7, std::move(picture));
  }

 private:
  ByteView data_;
};

// "%" then a byte p: a container whose stream is the rest of the data from offset p, as it lies;
// many of them may point at one stream. Counts the streams it decoded.
class PointingReader final : public deep::ContainerReader {
 public:
  static inline int decoded = 0;
  explicit PointingReader(ByteView data) : data_(data) {}
  void Open(std::size_t at, deep::ContainerSink& sink) override {
    if (at + 1 >= data_.size() || data_[at + 1] >= data_.size()) return;
    if (!sink.FirstDecodeOf(data_[at + 1])) return;
    ++decoded;
    sink.Stream("point", 0, data_.subspan(data_[at + 1]));
  }

 private:
  ByteView data_;
};

constexpr std::uint8_t kHash[] = {'#'};
constexpr std::uint8_t kPercent[] = {'%'};
constexpr std::uint8_t kAt[] = {'@'};
const deep::DeepContainer kContainers[] = {
    {"shift", kHash,
     [](ByteView data) -> std::unique_ptr<deep::ContainerReader> {
       return std::make_unique<ShiftedReader>(data);
     }},
    {"built", kAt, [](ByteView data) -> std::unique_ptr<deep::ContainerReader> {
       return std::make_unique<RebuildingReader>(data);
     }}};

// What a deep run reported and wrote.
struct Written {
  std::vector<std::string> pictures;
  std::map<std::string, Bytes> files;
  std::vector<PictureRecord> records;
  std::vector<std::string> calls;
};

class KeepingDisplay : public RecordingDisplay {
 public:
  std::vector<PictureRecord> records;
  void PictureDone(const PictureRecord& record) override { records.push_back(record); }
};

Written RunDeep(const Bytes& data, std::span<const deep::DeepContainer> containers = {},
                std::set<std::string> chosen = {}, std::size_t heldMemory = deep::kHeldMemory,
                bool keepInner = false) {
  ScratchDir out;
  AnalysisOptions options;
  options.ChosenKinds = std::move(chosen);
  options.KeepInner = keepInner;
  AnalysisState state(std::move(options));
  state.FileData = View(data);
  std::error_code error;
  EXPECT_TRUE(state.Folder.Make(out.path(), "pictures", error));
  state.OutDir = out / "pictures";
  KeepingDisplay display;
  EXPECT_FALSE(deep::RunDeepKinds(state, display, kKinds, containers, heldMemory));
  Written written{display.pictures, {}, display.records, {state.Notes}};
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

TEST(DeepDriver, KeepInnerWritesThePicturesInsideOthersAndNamesTheOneDirectlyAround) {
  // x{ab<3c}: a brace picture holding an angle one; y{<7<3zab}: a brace holding an angle
  // holding another, whose bytes lie alone at 23 too; <4ab: one inside nothing.
  const Bytes data = "-x{ab<3c}--y{<7<3zab}--<3z--<4ab";
  const Written outer = RunDeep(data);
  EXPECT_EQ(outer.files, (std::map<std::string, Bytes>{{"Pic001.a", "<3z"},
                                                       {"Pic002.a", "<4ab"},
                                                       {"Pic003.b", "x{ab<3c}"},
                                                       {"Pic004.b", "y{<7<3zab}"}}));
  for (const PictureRecord& record : outer.records) EXPECT_EQ(record.details.inside, "");
  const Written w = RunDeep(data, {}, {}, deep::kHeldMemory, true);
  EXPECT_EQ(w.files, (std::map<std::string, Bytes>{{"Pic001.a", "<3c"},
                                                   {"Pic002.a", "<7<3zab"},
                                                   {"Pic003.a", "<3z"},
                                                   {"Pic004.a", "<4ab"},
                                                   {"Pic005.b", "x{ab<3c}"},
                                                   {"Pic006.b", "y{<7<3zab}"}}));
  std::vector<std::tuple<std::string, std::size_t, std::string, std::vector<std::size_t>>> seen;
  for (const PictureRecord& record : w.records)
    seen.emplace_back(record.file.filename().string(), record.offset, record.details.inside,
                      record.details.alsoAt);
  using Row = decltype(seen)::value_type;
  EXPECT_EQ(seen, (std::vector<Row>{{"Pic001.a", 5, "Pic005.b", {}},
                                    {"Pic002.a", 13, "Pic006.b", {}},
                                    {"Pic003.a", 15, "Pic002.a", {23}},
                                    {"Pic004.a", 28, "", {}},
                                    {"Pic005.b", 1, "", {}},
                                    {"Pic006.b", 11, "", {}}}));
}

// A picture of one kind that ends where the one around it of the same kind ends is that one's
// body (a placeable WMF's metafile), not a picture inside it; one of another kind there is.
TEST(DeepDriver, KeepInnerLeavesTheBodyOfAPictureOfItsOwnKind) {
  const Bytes data = "-<5<3q--x{<3c}";
  const std::map<std::string, Bytes> outer{{"Pic001.a", "<5<3q"}, {"Pic002.b", "x{<3c}"}};
  EXPECT_EQ(RunDeep(data).files, outer);
  EXPECT_EQ(RunDeep(data, {}, {}, deep::kHeldMemory, true).files,
            (std::map<std::string, Bytes>{
                {"Pic001.a", "<5<3q"}, {"Pic002.a", "<3c"}, {"Pic003.b", "x{<3c}"}}));
}

// Pictures inside others in a container's stream, or inside a picture a container rebuilt (in
// whose bytes the walks look only with KeepInner), are written with KeepInner under the steps
// of the one around them, which their records name; without it only the outer ones are.
TEST(DeepDriver, KeepInnerNamesTheOneAroundInStreamsAndInRebuiltPictures) {
  // file, bytes, inside, steps
  using Row = std::tuple<std::string, std::string, std::string, std::vector<std::string>>;
  const std::vector<std::string> shift8 = {"shift:8"}, built = {"built"};
  const struct Case {
    const char* name;
    Bytes data;
    std::vector<Row> outer, inner;
  } cases[] = {
      {"an angle picture in a brace one in a stream",
       Packed("x{ab<3c}") + "-",
       {{"Pic001.b", "x{ab<3c}", "", shift8}},
       {{"Pic001.a", "<3c", "Pic002.b", shift8}, {"Pic002.b", "x{ab<3c}", "", shift8}}},
      // The rebuilt "@<3zab" carries the bytes after "@5", so "<3z" there is part of it.
      {"an angle picture in a rebuilt one",
       "-@5<3zab-",
       {{"Pic001.b", "@<3zab", "", built}},
       {{"Pic001.a", "<3z", "Pic002.b", built}, {"Pic002.b", "@<3zab", "", built}}},
      // A walk reads the rebuilt "@{<3z}" whole, which is that picture again, not one inside it.
      {"an angle picture in a rebuilt one read whole by a walk",
       "-@5{<3z}-",
       {{"Pic001.b", "@{<3z}", "", built}, {"Pic002.b", "5{<3z}", "", {}}},
       {{"Pic001.a", "<3z", "Pic002.b", built},
        {"Pic002.b", "@{<3z}", "", built},
        {"Pic003.b", "5{<3z}", "", {}}}},
      {"an angle picture in a brace one in a rebuilt one",
       "-@7x{<3z}a-",
       {{"Pic001.b", "@x{<3z}a", "", built}},
       {{"Pic001.a", "<3z", "Pic003.b", built},
        {"Pic002.b", "@x{<3z}a", "", built},
        {"Pic003.b", "x{<3z}", "Pic002.b", built}}},
      {"an angle picture in a picture rebuilt in a stream",
       Packed("@3<3z"),
       {{"Pic001.b", "@<3z", "", {"shift:5", "built"}}},
       {{"Pic001.a", "<3z", "Pic002.b", {"shift:5", "built"}},
        {"Pic002.b", "@<3z", "", {"shift:5", "built"}}}},
  };
  for (const Case& c : cases) {
    for (const bool keepInner : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (keepInner ? ", inner kept" : ""));
      const Written w = RunDeep(c.data, kContainers, {}, deep::kHeldMemory, keepInner);
      std::vector<Row> seen;
      for (const PictureRecord& record : w.records) {
        const std::string file = record.file.filename().string();
        seen.emplace_back(file, w.files.at(file), record.details.inside, record.details.in);
        EXPECT_EQ(record.details.alsoAt, std::vector<std::size_t>{}) << file;
      }
      EXPECT_EQ(seen, keepInner ? c.inner : c.outer);
      EXPECT_EQ(w.files.size(), seen.size());
    }
  }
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

TEST(DeepDriver, NumbersWhatContainersHoldByTheContainersPlaceAndNamesTheSteps) {
  // <3a at 0; a container at 4 holding <3z, one at 10 holding a container holding <3y; <3q.
  Bytes data = "<3a.";
  data += Packed("<3z");
  data += '.';
  data += Packed(Packed("<3y"));
  data += ".<3q";
  const Written w = RunDeep(data, kContainers);
  EXPECT_EQ(
      w.files,
      (std::map<std::string, Bytes>{
          {"Pic001.a", "<3a"}, {"Pic002.a", "<3z"}, {"Pic003.a", "<3y"}, {"Pic004.a", "<3q"}}));
  ASSERT_EQ(w.records.size(), 4u);
  EXPECT_EQ(w.records[1].offset, 4u) << "the container's place in the input";
  EXPECT_EQ(w.records[1].details.in, (std::vector<std::string>{"shift:3"}));
  EXPECT_EQ(w.records[2].offset, 10u);
  EXPECT_EQ(w.records[2].details.in, (std::vector<std::string>{"shift:5", "shift:3"}));
  EXPECT_TRUE(w.records[3].details.in.empty());
  EXPECT_EQ(w.records[3].offset, 18u);
  EXPECT_EQ(w.calls, (std::vector<std::string>{""})) << "all was searched";
}

TEST(DeepDriver, WritesBytesFoundInTheInputAndInAContainerOnce) {
  Bytes data = Packed("<3z");
  data += "..<3z";
  const Written w = RunDeep(data, kContainers);
  EXPECT_EQ(w.files, (std::map<std::string, Bytes>{{"Pic001.a", "<3z"}}));
  ASSERT_EQ(w.records.size(), 1u);
  EXPECT_EQ(w.records[0].details.in, (std::vector<std::string>{"shift:3"})) << "first in order";
  EXPECT_EQ(w.records[0].details.alsoAt, (std::vector<std::size_t>{7}));
}

TEST(DeepDriver, OpensContainersInsideEachOtherToABoundedDepthAndSaysSoOnce) {
  struct Case {
    int levels;
    bool found;
  } cases[] = {{1, true}, {6, true}, {7, false}, {9, false}};
  for (const Case& c : cases) {
    Bytes data = "<3n";
    for (int level = 0; level < c.levels; ++level) data = Packed(data);
    data += '!';
    const Written w = RunDeep(data, kContainers);
    EXPECT_EQ(w.files.size(), c.found ? 1u : 0u) << c.levels << " levels";
    if (c.found) {
      ASSERT_EQ(w.records.size(), 1u);
      EXPECT_EQ(w.records[0].details.in.size(), static_cast<std::size_t>(c.levels));
    }
    ASSERT_EQ(w.calls.size(), 1u);
    EXPECT_EQ(w.calls[0].find("шестого уровня") != std::string::npos, !c.found)
        << c.levels << " levels: " << w.calls[0];
  }
}

TEST(DeepDriver, DecodesAStreamOnceHoweverManyHeadersPointAtIt) {
  const deep::DeepContainer pointing[] = {
      {"point", kPercent, [](ByteView data) -> std::unique_ptr<deep::ContainerReader> {
         return std::make_unique<PointingReader>(data);
       }}};
  Bytes data = "%\x09%\x09%\x09<3p";
  data[1] = data[3] = data[5] = 6;
  PointingReader::decoded = 0;
  const Written w = RunDeep(data, pointing);
  EXPECT_EQ(PointingReader::decoded, 1);
  EXPECT_EQ(w.files, (std::map<std::string, Bytes>{{"Pic001.a", "<3p"}}));
}

// "&": a container that says its own byte is left out of a stream it hands over.
class LeavingOutReader final : public deep::ContainerReader {
 public:
  explicit LeavingOutReader(ByteView) {}
  void Open(std::size_t at, deep::ContainerSink& sink) override { sink.LeftOut(at, 1); }
};

TEST(DeepDriver, DropsAPictureFoundAcrossBytesAStreamLeavesOut) {
  constexpr std::uint8_t kAmpersand[] = {'&'};
  const deep::DeepContainer leavingOut[] = {
      {"leave", kAmpersand, [](ByteView data) -> std::unique_ptr<deep::ContainerReader> {
         return std::make_unique<LeavingOutReader>(data);
       }}};
  const Bytes data = "<5a&c.<3q.&";
  EXPECT_EQ(RunDeep(data, leavingOut).files, (std::map<std::string, Bytes>{{"Pic001.a", "<3q"}}));
  EXPECT_EQ(RunDeep(data).files,
            (std::map<std::string, Bytes>{{"Pic001.a", "<5a&c"}, {"Pic002.a", "<3q"}}));
  // What lies inside a picture dropped so is part of it, not a picture of its own.
  const Bytes holding = "<8&<3q..<3r";
  EXPECT_EQ(RunDeep(holding, leavingOut).files,
            (std::map<std::string, Bytes>{{"Pic001.a", "<3r"}}));
  EXPECT_EQ(RunDeep(holding).files,
            (std::map<std::string, Bytes>{{"Pic001.a", "<8&<3q.."}, {"Pic002.a", "<3r"}}));
}

// "&": a container that says a stream it hands over holds the five bytes from its own.
class HoldingReader final : public deep::ContainerReader {
 public:
  explicit HoldingReader(ByteView) {}
  void Open(std::size_t at, deep::ContainerSink& sink) override { sink.Holds(at, 5); }
};

TEST(DeepDriver, DropsAPictureFoundInsideBytesAStreamHolds) {
  constexpr std::uint8_t kAmpersand[] = {'&'};
  const deep::DeepContainer holding[] = {
      {"hold", kAmpersand, [](ByteView data) -> std::unique_ptr<deep::ContainerReader> {
         return std::make_unique<HoldingReader>(data);
       }}};
  const Bytes data = "&<3q.<3r";
  EXPECT_EQ(RunDeep(data, holding).files, (std::map<std::string, Bytes>{{"Pic001.a", "<3r"}}));
  EXPECT_EQ(RunDeep(data).files,
            (std::map<std::string, Bytes>{{"Pic001.a", "<3q"}, {"Pic002.a", "<3r"}}));
}

TEST(DeepDriver, ARebuiltPictureHoldsWhatItCarriesUnlessItsKindIsLeftOut) {
  const Bytes data = "..@3<3c..";
  Written w = RunDeep(data, kContainers);
  EXPECT_EQ(w.files, (std::map<std::string, Bytes>{{"Pic001.b", "@<3c"}}));
  ASSERT_EQ(w.records.size(), 1u);
  EXPECT_EQ(w.records[0].offset, 2u);
  EXPECT_EQ(w.records[0].details.in, (std::vector<std::string>{"built"}));
  w = RunDeep(data, kContainers, {".a"});
  EXPECT_EQ(w.files, (std::map<std::string, Bytes>{{"Pic001.a", "<3c"}}));
}

// Containers of 50 pictures "<5xyz" each, numbered from `first` (three letters apiece: no two
// the same), or all "<5abc" when not `distinct`; and where each container lies.
struct PackedPictures {
  Bytes data;
  std::vector<std::size_t> containerAt;
};

PackedPictures ManyPacked(std::size_t containers, bool distinct, Bytes before = {}) {
  PackedPictures packed{std::move(before), {}};
  std::size_t number = 0;
  for (std::size_t c = 0; c < containers; ++c) {
    Bytes stream;
    for (int p = 0; p < 50; ++p, ++number) {
      stream += "<5";
      for (std::size_t n = distinct ? number : 0, digit = 0; digit < 3; ++digit, n /= 26)
        stream += static_cast<char>((distinct ? 'a' : 'a' + digit) + n % 26);
    }
    packed.containerAt.push_back(packed.data.size());
    packed.data += Packed(stream);
  }
  return packed;
}

TEST(DeepDriver, CountsTheRecordsOfPicturesFromStreamsAgainstTheHeldMemoryAndSaysWhatItLeftOut) {
  const PackedPictures packed = ManyPacked(300, true);  // 15,000 pictures, each its own
  struct Case {
    std::size_t heldMemory;
    std::set<std::string> chosen;
    bool allKept;
  } cases[] = {
      {deep::kHeldMemory, {}, true},
      {256 << 10, {}, false},
      {256 << 10, {".b"}, true},  // the pictures of a kind not chosen take no room
  };
  for (const Case& c : cases) {
    const Written w = RunDeep(packed.data, kContainers, c.chosen, c.heldMemory);
    const std::size_t expected = c.chosen.empty() ? 15000 : 0;
    ASSERT_EQ(w.calls.size(), 1u);
    const bool told = w.calls[0].find("не уместившиеся пропущены") != std::string::npos;
    EXPECT_EQ(told, !c.allKept) << c.heldMemory << ": " << w.calls[0];
    if (c.allKept) {
      EXPECT_EQ(w.files.size(), expected) << c.heldMemory;
      continue;
    }
    EXPECT_GT(w.files.size(), 100u) << "what fitted is written";
    EXPECT_LT(w.files.size(), expected / 2) << "15,000 records take more than 128 KiB";
    EXPECT_EQ(w.files.begin()->second, "<5aaa") << "the first found is kept";
  }
}

TEST(DeepDriver, KeepsOneRecordOfTheSameBytesForEachStreamAndListsEveryPlaceInOrder) {
  // "<5abc" 50 times in each of 300 containers, and as it lies between them and after them;
  // 256 KiB would not hold a record for each of the 15,002 places.
  PackedPictures packed = ManyPacked(150, false);
  const std::size_t between = packed.data.size();
  PackedPictures second = ManyPacked(150, false, packed.data + "<5abc");
  const std::size_t after = second.data.size();
  second.data += "<5abc";
  const Written w = RunDeep(second.data, kContainers, {}, 256 << 10);
  EXPECT_EQ(w.files, (std::map<std::string, Bytes>{{"Pic001.a", "<5abc"}}));
  EXPECT_EQ(w.calls, (std::vector<std::string>{""}));
  ASSERT_EQ(w.records.size(), 1u);
  EXPECT_EQ(w.records[0].offset, 0u);
  EXPECT_EQ(w.records[0].details.in, (std::vector<std::string>{"shift:250"}));
  std::vector<std::size_t> places(49, 0);
  for (std::size_t c = 1; c < 150; ++c) places.insert(places.end(), 50, packed.containerAt[c]);
  places.push_back(between);
  for (const std::size_t at : second.containerAt) places.insert(places.end(), 50, at);
  places.push_back(after);
  EXPECT_EQ(w.records[0].details.alsoAt, places);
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

// Each call that reaches Pump knows the step and the candidate of the input it ends: the kind's,
// or the container's while the streams it holds are searched; while pictures are written, the
// last step begun and the last candidate.
TEST(DeepDriver, ShowsWhereTheInputsSearchStandsAtEachPump) {
  const Bytes data = "<3z-" + Packed("<3y");  // the container at 4
  AnalysisOptions options;
  options.DryRun = true;
  AnalysisState state(options);
  state.FileData = View(data);
  ProgressDisplay display;
  EXPECT_FALSE(deep::RunDeepKinds(state, display, kKinds, kContainers));
  using Seen = ProgressDisplay::Seen;
  // The steps: three kinds' signatures, then the two containers.
  const Seen inShift{3, 5, 4, 9};
  const Seen writing{4, 5, 4, 9};  // the second container had no candidate
  EXPECT_EQ(display.atPumps, (std::vector<Seen>{{0, 5, 0, 9},
                                                inShift,  // the stream's candidate
                                                inShift,  // the container's own
                                                writing,
                                                writing}));
  EXPECT_EQ(display.shown, display.atPumps);
}

// The rows stand in the order of their extensions, one per kind, so that a kind's row is its
// place in the numbering, which follows the alphabet as in the window program.
TEST(DeepKinds, StandInTheOrderOfTheirExtensionsOneRowEach) {
  const auto kinds = deep::DeepKinds();
  for (std::size_t row = 1; row < kinds.size(); ++row)
    EXPECT_LT(std::string_view(kinds[row - 1].Ext), std::string_view(kinds[row].Ext)) << row;
  for (std::size_t row = 0; row < kinds.size(); ++row)
    EXPECT_EQ(deep::RowOf(kinds, kinds[row].Ext), row) << kinds[row].Ext;
  EXPECT_EQ(deep::RowOf(kinds, ".xyz"), npos);
}

// A kind with a walk has signatures for the index to find it by; one without is only rebuilt.
TEST(DeepKinds, WalkWhereTheyHaveSignatures) {
  for (const DeepKind& kind : deep::DeepKinds()) {
    EXPECT_EQ(kind.Signatures.empty(), kind.Measure == nullptr) << kind.Ext;
    for (const ByteView signature : kind.Signatures) EXPECT_FALSE(signature.empty()) << kind.Ext;
  }
}

}  // namespace
}  // namespace kartolov::test
