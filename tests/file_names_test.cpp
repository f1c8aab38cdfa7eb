// Pictures from a file system's files: the path and deleted flag they carry through the deep
// driver, their being written once under the file's name, and --names' tree of safe names.
// A made-up file system hands files at places the test chooses, hostile names among them.

#include <gtest/gtest.h>

#include <memory>
#include <tuple>

#include "deep/deep_analysis.h"
#include "picture_names.h"
#include "test_support.h"

namespace kartolov::test {
namespace {

namespace fs = std::filesystem;
using deep::Span;

// "<" then a length digit: a picture of that many bytes from the "<", if it fits.
std::optional<Span> MeasureAngle(ByteView data, std::size_t at, deep::WalkMemo*) {
  if (at + 1 >= data.size() || data[at + 1] < '2' || data[at + 1] > '9') return std::nullopt;
  const std::size_t length = data[at + 1] - '0';
  if (length > data.size() - at) return std::nullopt;
  return Span{at, length};
}

constexpr std::uint8_t kAngle[] = {'<'};
constexpr ByteView kAngles[] = {kAngle};
const deep::DeepKind kKinds[] = {{".a", "A", kAngles, MeasureAngle}};

// A file the made-up file system holds: its path and the bytes of the data it covers.
struct FakeFile {
  std::string path;
  std::size_t start = 0;
  std::size_t length = 0;
  bool deleted = false;
};
std::vector<FakeFile> fakeFiles;  // what the next run's file system holds

// "$": a file system handing each of fakeFiles, as the readers of real ones do.
class FakeFileSystem final : public deep::ContainerReader {
 public:
  explicit FakeFileSystem(ByteView data) : data_(data) {}
  void Open(std::size_t, deep::ContainerSink& sink) override {
    for (const FakeFile& file : fakeFiles) {
      sink.File("fs:" + file.path, file.start, data_.subspan(file.start, file.length),
                {file.path, file.deleted});
    }
  }

 private:
  ByteView data_;
};

// "#" then a byte n: a container holding the n bytes after it, each one less than it lies, so
// that what it holds is not found in the data as it is.
class ShiftedReader final : public deep::ContainerReader {
 public:
  explicit ShiftedReader(ByteView data) : data_(data) {}
  void Open(std::size_t at, deep::ContainerSink& sink) override {
    if (at + 1 >= data_.size()) return;
    const std::size_t length = data_[at + 1];
    if (length == 0 || length > data_.size() - at - 2) return;
    std::vector<std::uint8_t> held(data_.begin() + at + 2, data_.begin() + at + 2 + length);
    for (std::uint8_t& b : held) --b;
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

constexpr std::uint8_t kDollar[] = {'$'};
constexpr std::uint8_t kHash[] = {'#'};
const deep::DeepContainer kContainers[] = {
    {"fs", kDollar,
     [](ByteView data) -> std::unique_ptr<deep::ContainerReader> {
       return std::make_unique<FakeFileSystem>(data);
     }},
    {"shift", kHash, [](ByteView data) -> std::unique_ptr<deep::ContainerReader> {
       return std::make_unique<ShiftedReader>(data);
     }}};

class KeepingDisplay : public RecordingDisplay {
 public:
  std::vector<PictureRecord> records;
  void PictureDone(const PictureRecord& record) override { records.push_back(record); }
};

// The files under folder, '/'-joined from it, sorted; links are listed, never followed.
std::vector<std::string> TreeOf(const fs::path& folder) {
  std::vector<std::string> files;
  const fs::path root = Literal(folder);
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_directory() && !entry.is_symlink()) continue;
    // The walk names each entry from root as given (on Windows a literal path).
    const fs::path inside = entry.path().native().substr(root.native().size() + 1);
    files.push_back(PathText(inside.generic_u8string()));
  }
  std::sort(files.begin(), files.end());
  return files;
}

struct Outcome {
  std::vector<PictureRecord> records;
  std::vector<Bytes> files;       // of the records, as written
  std::vector<std::string> tree;  // of the output folder
  std::int64_t failed = 0;
};

// A deep run over data with the files, with or without --names; prepare(folder) runs once the
// output folder is made, before anything is written into it.
Outcome RunDeep(const Bytes& data, std::vector<FakeFile> files, bool names,
                const std::function<void(const fs::path&)>& prepare = {}, bool keepInner = false) {
  fakeFiles = std::move(files);
  ScratchDir out;
  AnalysisOptions options;
  options.OriginalNames = names;
  options.KeepInner = keepInner;
  AnalysisState state(std::move(options));
  state.FileData = View(data);
  std::error_code error;
  EXPECT_TRUE(state.Folder.Make(out.path(), "pictures", error));
  state.OutDir = out / "pictures";
  if (prepare) prepare(state.OutDir);
  KeepingDisplay display;
  EXPECT_FALSE(deep::RunDeepKinds(state, display, kKinds, kContainers));
  Outcome outcome{display.records, {}, TreeOf(state.OutDir), state.Numbering.FailedWrites};
  for (const PictureRecord& record : display.records)
    outcome.files.push_back(ReadFile(record.file));
  return outcome;
}

// Pictures found through files carry the file's path and deleted flag however deep inside it
// they lie; each is written once though the carving of the data finds it too, named after the
// file, with the place carved among its other places. The file system lies after the pictures,
// so that the carved ones come first in the order of numbering and must give way.
TEST(FileNames, FilesNameTheirPicturesAndWinOverTheCarvedCopies) {
  const Bytes data = "--<4ab--<3z--" + Packed("<3q") + "--<3k--$";
  const std::size_t fs = data.size() - 1;
  const std::vector<FakeFile> files = {
      {"/DCIM/IMG.A", 2, 4, false}, {"/old/gone", 8, 3, true}, {"/docs/packed.bin", 13, 5, false}};
  using Row = std::tuple<Bytes, std::size_t, std::vector<std::size_t>, std::vector<std::string>,
                         std::string, bool, bool>;
  const std::vector<Row> expected = {
      {"<4ab", fs, {2}, {"fs:/DCIM/IMG.A"}, "/DCIM/IMG.A", false, true},
      {"<3z", fs, {8}, {"fs:/old/gone"}, "/old/gone", true, true},
      {"<3k", 20, {}, {}, "", false, false},
      {"<3q", fs, {13}, {"fs:/docs/packed.bin", "shift:3"}, "/docs/packed.bin", false, false}};
  for (const bool names : {false, true}) {
    const Outcome run = RunDeep(data, files, names);
    std::vector<Row> seen;
    for (std::size_t i = 0; i < run.records.size(); ++i) {
      const PictureRecord& r = run.records[i];
      seen.emplace_back(run.files[i], r.offset, r.details.alsoAt, r.details.in, r.details.name,
                        r.details.deleted, r.details.startsFile);
    }
    EXPECT_EQ(seen, expected) << names;
    const std::vector<std::string> numbered = {"Pic001.a", "Pic002.a", "Pic003.a", "Pic004.a"};
    const std::vector<std::string> named = {"DCIM/IMG.A", "Pic003.a", "docs/packed.bin.Pic004.a",
                                            "old/gone.a"};
    EXPECT_EQ(run.tree, names ? named : numbered);
  }
  // Where no file system holds them, the same pictures are what they were.
  const Outcome plain = RunDeep(data, {}, true);
  ASSERT_EQ(plain.records.size(), 4u);
  EXPECT_EQ(plain.tree, (std::vector<std::string>{"Pic001.a", "Pic002.a", "Pic003.a", "Pic004.a"}));
  EXPECT_EQ(plain.records[2].details.in, (std::vector<std::string>{"shift:3"}));
  EXPECT_EQ(plain.records[2].offset, 13u);
  for (const PictureRecord& r : plain.records) EXPECT_EQ(r.details.name, "");
}

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

// Names from an image are made safe and taken once: each case's file holds a picture of its own
// bytes, and is written at the path given (on Windows, where it differs, the second one).
TEST(FileNames, NamesAreMadeSafeAndTakenOnce) {
  // A "ж" across the cut at 200 bytes.
  std::string longName(1, '/');
  longName.append(199, 'x').append("\xD0\xB6").append(150, 'y');
  std::string longWithExtension(1, '/');
  longWithExtension.append(300, 'x').append(".b");
  const struct Case {
    std::string path;
    std::string written;
    std::string writtenOnWindows;
  } cases[] = {
      {"../../etc/x", "__/__/etc/x.a", ""},
      {"/abs", "abs.a", ""},
      {"a\x01"
       "b",
       "a_b.a", ""},
      {"/a\\b.a", "a_b.1.a", ""},  // as the one before once made safe
      {"/CON.a", "CON.a", "_CON.a"},
      {"/dir/aux", "dir/aux.a", "dir/_aux.a"},
      {"/dir/what?.a", "dir/what?.a", "dir/what_.a"},
      {"/twice/p.a", "twice/p.a", ""},
      {"/twice/p.a", "twice/p.1.a", ""},
      {"/twice/P.A", "twice/P.2.A", ""},
      {"/./twice//q", "twice/q.a", ""},
      {"/x.a", "x.a", ""},
      {"/x.a/y.a", "Pic013.a", ""},  // its folder would be a picture's file
      {"///", "Pic014.a", ""},       // nothing left of the path
      // Cut to 200 bytes before the kind's extension is appended, not in the middle of a
      // character, keeping the extension it had.
      {longName, std::string(199, 'x') + ".a", ""},
      {longWithExtension, std::string(198, 'x') + ".b.a", ""},
  };
  Bytes data;
  std::vector<FakeFile> files;
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    data += "-<3";
    data += static_cast<char>('A' + i);
    files.push_back({cases[i].path, data.size() - 3, 3, false});
    const Case& c = cases[i];
    expected.push_back(kWindows && !c.writtenOnWindows.empty() ? c.writtenOnWindows : c.written);
  }
  data += "$";
  const Outcome run = RunDeep(data, files, true);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(run.tree, expected);
  EXPECT_EQ(run.failed, 0);
  ASSERT_EQ(run.records.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(run.records[i].details.name, cases[i].path) << i;
}

// A link planted in the output folder under a folder's name is never written through: the
// picture that would go there fails, the others are written, nothing reaches the link's target.
TEST(FileNames, NothingIsWrittenThroughALinkInTheOutputFolder) {
  const fs::path elsewhere =
      fs::temp_directory_path() / ("kartolov-link-target-" + std::to_string(ProcessId()));
  fs::remove_all(elsewhere);
  fs::create_directories(elsewhere);
  bool linked = false;
  const auto plant = [&](const fs::path& folder) {
    std::error_code error;
    fs::create_directory_symlink(elsewhere, Literal(folder / "linked"), error);
    linked = !error;
  };
  const Bytes data = "-<3a-<3b-$";
  const Outcome run = RunDeep(data, {{"/linked/p.a", 1, 3}, {"/fine/q.a", 5, 3}}, true, plant);
  const bool reached = !fs::is_empty(elsewhere);
  fs::remove_all(elsewhere);
  if (!linked) GTEST_SKIP() << "this system made no link";
  EXPECT_EQ(run.tree, (std::vector<std::string>{"fine/q.a", "linked"}));
  EXPECT_EQ(run.failed, 1);
  EXPECT_FALSE(reached);
}

// With --inner, a picture inside another names the file that one is written under: its path.
TEST(FileNames, InsideNamesTheFileWrittenAroundIt) {
  const Bytes data = "-<7<3zab-$";
  const Outcome run = RunDeep(data, {{"/album/big", 1, 7}}, true, {}, true);
  EXPECT_EQ(run.tree, (std::vector<std::string>{"album/big.Pic002.a", "album/big.a"}));
  ASSERT_EQ(run.records.size(), 2u);
  EXPECT_EQ(run.records[0].details.inside, "");
  EXPECT_EQ(run.records[1].details.inside, "album/big.a");
}

// Pictures go into folders inside the output folder however they come to their names, with
// nothing else left there; a link planted under a picture's name in such a folder fails that
// picture and stays as it was, with what it points to.
TEST(FileNames, TheOutputFolderWritesIntoFoldersInsideIt) {
  using Naming = OutputFolder::Naming;
  const std::string longName(150, 'n');
  for (const Naming naming : {Naming::kUnnamedWhereItCan, Naming::kTemporaryName}) {
    ScratchDir out;
    const fs::path target = out / "important.txt";
    WriteFile(target, "PRECIOUS");
    OutputFolder folder;
    folder.SetNaming(naming);
    std::error_code error;
    ASSERT_TRUE(folder.Make(out.path(), "pictures", error));
    const fs::path pictures = out / "pictures";
    EXPECT_FALSE(folder.WriteNew("a/b/c.x", View(Bytes("one"))));
    EXPECT_FALSE(folder.WriteNew("a/d.x", View(Bytes("two"))));
    EXPECT_FALSE(folder.WriteNew("a/" + longName + ".x", View(Bytes("three"))));
    EXPECT_FALSE(folder.WriteNew(longName + ".x", View(Bytes("four"))));
    std::error_code linkError;
    fs::create_symlink(target, Literal(pictures / "a" / "planted.x"), linkError);
    if (!linkError) {
      EXPECT_TRUE(folder.WriteNew("a/planted.x", View(Bytes("five"))));
    }
    std::vector<std::string> expected = {"a/b/c.x", "a/d.x", "a/" + longName + ".x",
                                         longName + ".x"};
    if (!linkError) expected.push_back("a/planted.x");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(TreeOf(pictures), expected);
    EXPECT_EQ(ReadFile(pictures / "a" / "b" / "c.x"), "one");
    EXPECT_EQ(ReadFile(pictures / "a" / (longName + ".x")), "three");
    EXPECT_EQ(ReadFile(target), "PRECIOUS");
  }
}

TEST(FileNames, KeepsTheNameWhenItEndsInThePicturesExtension) {
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"DCIM/IMG_0042.JPG", ".jpg", "DCIM/IMG_0042.JPG"},
      {"a/photo.jpeg", ".jpg", "a/photo.jpeg"},
      {"scan.TIFF", ".tif", "scan.TIFF"},
      {"photos/cover", ".jpg", "photos/cover.jpg"},
      {"logo.png", ".jpg", "logo.png.jpg"},
      {"v1.0/notes", ".png", "v1.0/notes.png"},
      {".hidden", ".png", ".hidden.png"},
  };
  for (const auto& [name, ext, kept] : cases) EXPECT_EQ(WithKindExtension(name, ext), kept);
}

}  // namespace
}  // namespace kartolov::test
