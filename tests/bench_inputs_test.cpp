// The benchmark inputs give the engine exactly the results they promise; otherwise a benchmark
// could pass a wrong engine or fail a right one.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <map>
#include <tuple>

#include "analysis.h"
#include "classic/picture_kinds.h"
#include "deep/deep_analysis.h"
#include "inputs.h"
#include "texts.h"

namespace kartolov::bench {
namespace {

namespace fs = std::filesystem;

// Keeps the names of the pictures written.
class RecordingDisplay final : public SilentDisplay {
 public:
  void AddPicture(std::string_view name) override { names.emplace_back(name); }
  bool Pump() override {
    ++pumps;
    return true;
  }
  std::vector<std::string> names;
  std::int64_t pumps = 0;
};

class BenchInputs : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("kartolov-inputs-" +
             std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // Analyses the input's bytes from a file and checks the pictures of each row.
  void ExpectPromisedResults(const Input& input) {
    const fs::path file = root_ / input.name;
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(input.bytes.data()),
               static_cast<std::streamsize>(input.bytes.size()));
    AnalysisState state;
    RecordingDisplay display;
    ASSERT_NE(AnalyzeFile(state, display, file, root_), AnalysisOutcome::kInputFailed);
    std::map<std::string, std::int64_t> perExtension;
    for (const std::string& name : display.names) ++perExtension[name.substr(name.size() - 4)];
    for (std::size_t row = 0; row < kRows; ++row) {
      EXPECT_EQ(perExtension[std::string(kPictureKinds[row].PicExt)], input.pictures[row])
          << input.name << " " << kPictureKinds[row].PicExt;
    }
    std::int64_t promisedPumps = 1;  // the one before the input is read
    bool allKnown = true;
    for (const std::int64_t c : input.candidates) {
      allKnown = allKnown && c != kUnknown;
      promisedPumps += c == kUnknown ? 0 : c;
    }
    if (allKnown) {
      EXPECT_EQ(display.pumps, promisedPumps) << input.name;
    }
  }

  fs::path root_;
};

TEST_F(BenchInputs, DocumentsHoldExactlyTheirPictures) {
  for (const std::uint64_t seed : {1, 2, 3}) {
    Input document = MakeDocument(6 * kMiB, seed);
    document.name += std::to_string(seed);
    ExpectPromisedResults(document);
  }
}

// Deep mode keeps each picture a document holds once, whole, under its kind, and nothing else,
// as compare-foremost --deep checks from the generator's list.
TEST(DocumentInputs, DeepModeKeepsExactlyThePicturesPutIn) {
  for (const std::uint64_t seed : {1, 2}) {
    const Input document = MakeDocument(6 * kMiB, seed);
    std::vector<std::tuple<std::string, std::size_t, std::size_t>> put, kept;
    for (const Planted& picture : document.planted)
      put.emplace_back(kPictureKinds[picture.row].PicExt, picture.offset, picture.length);
    ASSERT_EQ(static_cast<std::int64_t>(put.size()), document.TotalPictures());
    AnalysisState state;
    state.FileData = document.bytes;
    SilentDisplay display(1 << 20);
    for (const deep::Kept& picture : deep::KeepWhole(
             document.bytes, deep::FindAll(state, display, document.bytes, deep::DeepKinds())))
      kept.emplace_back(deep::DeepKinds()[picture.kind].Ext, picture.span.start,
                        picture.span.length);
    std::sort(put.begin(), put.end());
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, put) << "seed " << seed;
  }
}

TEST_F(BenchInputs, AdversarialInputsGiveTheirCounts) {
  for (const std::string& name : AdversarialNames())
    ExpectPromisedResults(MakeAdversarial(name, kMiB));
}

// Each kind of picture alone is written whole and byte for byte, and is found only by its row.
TEST_F(BenchInputs, EachPictureIsFoundWholeByItsRow) {
  Random random(11);
  const std::vector<std::pair<std::string, Bytes>> pictures{
      {".bmp", MakeBmp(random, 33, 17)},   {".cur", MakeIconFile(random, 32, true)},
      {".gif", MakeGif(random, 40, 30)},   {".ico", MakeIconFile(random, 48, false)},
      {".jpg", MakeJpeg(random, 100, 60)}, {".png", MakePng(random, 70, 400)},
      {".wmf", MakeWmf(random, 5)}};
  for (const auto& [ext, bytes] : pictures) {
    Input input;
    input.name = "alone" + ext;
    input.bytes = bytes;
    for (std::size_t row = 0; row < kRows; ++row)
      input.pictures[row] = kPictureKinds[row].PicExt == ext;
    ExpectPromisedResults(input);
    int compared = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root_)) {
      if (entry.path().extension() != ext || entry.path().parent_path() == root_) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      const Bytes written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_EQ(written, bytes) << ext;
      ++compared;
    }
    EXPECT_EQ(compared, 1) << ext;
  }
}

// Deep mode ends on a PDF whose stream runs through a chain of run-length stages, each decoding
// it whole again: up to the bound it decodes the chain, past it says it left the stream, and it
// keeps the picture of the stream after it either way.
TEST_F(BenchInputs, PdfFilterChainsEndWithThePictureAfterThem) {
  const std::string leftOut = texts::NotAllSearched(std::array{texts::kRussian.longFilterChain});
  const struct {
    std::size_t stages, mib;
    std::string notes;
  } cases[] = {{7, 2, ""}, {8, 2, leftOut}, {200, 120, leftOut}};
  for (const auto& c : cases) {
    const Input input = MakePdfFilterChain(c.stages, c.mib);
    const fs::path file = root_ / input.name;
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(input.bytes.data()),
               static_cast<std::streamsize>(input.bytes.size()));
    AnalysisOptions options;
    options.Deep = true;
    AnalysisState state(options);
    RecordingDisplay display;
    ASSERT_EQ(AnalyzeFile(state, display, file, root_), AnalysisOutcome::kFinished) << input.name;
    EXPECT_EQ(state.Notes, c.notes) << input.name;
    ASSERT_EQ(static_cast<std::int64_t>(display.names.size()), input.deepPictures) << input.name;
    EXPECT_TRUE(display.names[0].ends_with(".png")) << display.names[0];
  }
}

// Deep mode keeps as many pictures as each input made against its walks promises, at two sizes.
TEST(HostileDeepInputs, KeepThePicturesTheyPromise) {
  for (const std::string& name : HostileDeepNames()) {
    for (const std::size_t size : {std::size_t{256} << 10, kMiB}) {
      const Input input = MakeHostileDeep(name, size);
      ASSERT_LE(input.bytes.size(), size) << name;
      AnalysisState state;
      state.FileData = input.bytes;
      SilentDisplay display(1 << 20);
      const auto found = deep::FindAll(state, display, input.bytes, deep::DeepKinds());
      EXPECT_EQ(static_cast<std::int64_t>(deep::KeepWhole(input.bytes, found).size()),
                input.deepPictures)
          << name << " of " << size;
    }
  }
}

// Deep mode writes the one GIF of each input made against its memory once, every other place of
// it remembered: 8 runs of 4096 GIFs in the gzip's stream, one in each data: URI of the page.
TEST(HostileMemoryInputs, KeepTheOnePictureWithEveryPlace) {
  class Listing final : public SilentDisplay {
   public:
    std::vector<PictureRecord> records;
    void PictureDone(const PictureRecord& record) override { records.push_back(record); }
  };
  for (const std::string& name : HostileMemoryNames()) {
    const Input input = MakeHostileMemory(name, kMiB);
    ASSERT_LE(input.bytes.size(), kMiB) << name;
    AnalysisOptions options;
    options.DryRun = true;
    AnalysisState state(options);
    state.FileData = input.bytes;
    Listing display;
    ASSERT_FALSE(deep::RunDeepKinds(state, display, deep::DeepKinds(), deep::DeepContainers()));
    ASSERT_EQ(static_cast<std::int64_t>(display.records.size()), input.deepPictures) << name;
    const std::string text(input.bytes.begin(), input.bytes.end());
    std::size_t uris = 0;
    for (std::size_t at = text.find("data:"); at != std::string::npos;
         at = text.find("data:", at + 1))
      ++uris;
    const std::size_t places = name == "gzip-tiny-gifs" ? 8 * 4096 : uris;
    EXPECT_EQ(display.records[0].details.alsoAt.size() + 1, places) << name;
    EXPECT_EQ(state.Notes, "") << name;
  }
}

// Deep mode keeps the one picture of each NTFS volume made against its reader, from the file
// that holds it (its step the file's path), however many records loop, claim sizes or come
// back on their parents; the notes say the looping runlists were broken and the sparse claims
// cut at what a volume may hand over.
TEST(HostileNtfsInputs, KeepTheOnePictureFromItsFile) {
  class Listing final : public SilentDisplay {
   public:
    std::vector<PictureRecord> records;
    void PictureDone(const PictureRecord& record) override { records.push_back(record); }
  };
  for (const std::string& name : HostileNtfsNames()) {
    const Input input = MakeHostileNtfs(name, kMiB);
    ASSERT_EQ(input.bytes.size(), kMiB) << name;
    AnalysisOptions options;
    options.DryRun = true;
    AnalysisState state(options);
    state.FileData = input.bytes;
    Listing display;
    ASSERT_FALSE(deep::RunDeepKinds(state, display, deep::DeepKinds(), deep::DeepContainers()));
    ASSERT_EQ(static_cast<std::int64_t>(display.records.size()), input.deepPictures) << name;
    EXPECT_EQ(display.records[0].details.in, std::vector<std::string>{"ntfs:/picture.png"}) << name;
    const std::string notes =
        name == "ntfs-huge-size"
            ? texts::NotAllSearched(std::array{texts::kRussian.decodeBudgetSpent})
        : name == "ntfs-runlist-loop"
            ? texts::NotAllSearched(std::array{texts::kRussian.brokenStream})
            : "";
    EXPECT_EQ(state.Notes, notes) << name;
  }
}

}  // namespace
}  // namespace kartolov::bench
