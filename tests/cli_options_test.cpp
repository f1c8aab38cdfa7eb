// kartolov-cli's options for scripts and recovery work: --json, -t, --min-size, -r and -n.

#include <gtest/gtest.h>

#include <functional>

#include "cli_support.h"
#include "container_test_support.h"
#include "digest_reference.h"
#include "json_line.h"
#include "pdf_test_support.h"
#include "pe_test_support.h"
#include "picture_support.h"
#include "texts.h"

namespace kartolov::test {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Where each picture lies in kDocument.
constexpr std::size_t kWmfAt = 100, kGifAt = 136, kBmpAt = 157;

// A ZIP member's local header and its data, packed by method and with flags as given.
Bytes ZipMember(std::uint16_t method, std::uint16_t flags, const Bytes& name) {
  const Bytes data = "packed data";
  return "PK\x03\x04" + Le16(20) + Le16(flags) + Le16(method) + Le32(0) + Le32(0) +
         Le32(static_cast<std::uint32_t>(data.size())) + Le32(100) +
         Le16(static_cast<std::uint16_t>(name.size())) + Le16(0) + name + data;
}

class CliOptions : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(scratch / "out");
    WriteFile(scratch / "doc.bin", kDocument);
  }
  std::string Out(const std::string& relative) { return (scratch / "out" / relative).string(); }
  // The --json line of the picture written as file, as for kDocument given as `input`.
  std::string PictureLine(const std::string& input, const std::string& file, const char* kind,
                          std::size_t offset, const Bytes& picture) {
    return R"({"input":")" + input + R"(","path":")" + Out(file) + R"(","kind":")" + kind +
           R"(","offset":)" + std::to_string(offset) + R"(,"length":)" +
           std::to_string(picture.size()) + R"(,"also_at":[])" + JsonDigests(picture) + "}";
  }
  ScratchDir scratch;
};

TEST_F(CliOptions, JsonGivesALineForEachPictureAndEachFile) {
  const CliRun run =
      RunCli(scratch.path(), {"--classic", "-q", "--json", "-o", "out", "doc.bin", "missing"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(Lines(run.out), (std::vector<std::string>{
                                PictureLine("doc.bin", "doc.bin/Pic001.bmp", "bmp", kBmpAt, kBmp),
                                PictureLine("doc.bin", "doc.bin/Pic002.gif", "gif", kGifAt, kGif),
                                PictureLine("doc.bin", "doc.bin/Pic003.wmf", "wmf", kWmfAt, kWmf),
                                R"({"input":"doc.bin","folder":")" + Out("doc.bin") +
                                    R"(","pictures":3,"written":3,"failed":0})",
                                R"({"input":"missing","error":"Не удалось прочитать файл missing: )"
                                R"(файл или папка не найдены"})"}));
  EXPECT_EQ(ReadFile(Out("doc.bin/Pic003.wmf")), kWmf);
}

// A name that is not UTF-8 is shown with U+FFFD for each stray byte, and its bytes in hex beside
// it; a control character is escaped.
TEST_F(CliOptions, JsonCarriesTheBytesOfANameThatIsNotUtf8) {
  const std::string name = "bad\xFF\x01.bin";
  fs::copy_file(scratch / "doc.bin", scratch / name);
  const CliRun run = RunCli(scratch.path(), {"--classic", "-q", "--json", "-o", "out", name});
  EXPECT_EQ(run.status, 0) << run.err;
  std::string hexFolder;
  for (const unsigned char c : Out(name)) {
    static constexpr char kDigits[] = "0123456789abcdef";
    hexFolder += kDigits[c >> 4];
    hexFolder += kDigits[c & 15];
  }
  const std::string shown = "bad\xEF\xBF\xBD\\u0001.bin";
  const auto lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 4u) << run.out;
  EXPECT_EQ(lines.front(), R"({"input":")" + shown + R"(","input_bytes":"626164ff012e62696e",)" +
                               R"("path":")" + Out(shown + "/Pic001.bmp") + R"(","path_bytes":")" +
                               hexFolder + "2f5069633030312e626d70" +
                               R"(","kind":"bmp","offset":157,"length":14,"also_at":[])" +
                               JsonDigests(kBmp) + "}");
  EXPECT_EQ(lines.back(), R"({"input":")" + shown + R"(","input_bytes":"626164ff012e62696e",)" +
                              R"("folder":")" + Out(shown) + R"(","folder_bytes":")" + hexFolder +
                              R"(","pictures":3,"written":3,"failed":0})");
}

TEST(CliJson, EscapesEveryStringToValidJson) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", R"("plain")"},
      {"quote\" back\\slash", R"("quote\" back\\slash")"},
      {"tab\tnew\nline\x1F", R"("tab\u0009new\u000aline\u001f")"},
      {"Рисунки € \xF0\x9F\x96\xBC", "\"Рисунки € \xF0\x9F\x96\xBC\""},
      {"\xC0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                  // overlong NUL
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // a surrogate
      {"\xF4\x90\x80\x80",
       "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // past U+10FFFF
      {"cut\xE2\x82", "\"cut\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const auto& [text, json] : cases) {
    EXPECT_EQ(cli::JsonString(text), json) << text;
    EXPECT_EQ(cli::IsUtf8(text), json.find("\xEF\xBF\xBD") == std::string::npos) << text;
  }
}

// Deep mode knows each picture's size from its header and where else the same bytes lie; with
// -t the pictures of other kinds are not numbered.
TEST_F(CliOptions, DeepJsonGivesThePictureSizeAndItsOtherPlaces) {
  const Bytes png = Png(5, 4), gif = Gif(3, 3);
  WriteFile(scratch / "deep.bin", "head" + gif + png + "--" + png + "tail");
  const std::size_t pngAt = 4 + gif.size(), againAt = pngAt + png.size() + 2;
  const std::string pngLine = R"(,"kind":"png","offset":)" + std::to_string(pngAt) +
                              R"(,"length":)" + std::to_string(png.size()) + R"(,"also_at":[)" +
                              std::to_string(againAt) + R"(],"width":5,"height":4)" +
                              JsonDigests(png) + "}";
  const CliRun all = RunCli(scratch.path(), {"-q", "-d", "--json", "-o", "out", "deep.bin"});
  EXPECT_EQ(all.status, 0) << all.err;
  const auto lines = Lines(all.out);
  ASSERT_EQ(lines.size(), 3u) << all.out;
  EXPECT_EQ(lines[1],
            R"({"input":"deep.bin","path":")" + Out("deep.bin/Pic002.png") + R"(")" + pngLine);
  const CliRun onlyPng =
      RunCli(scratch.path(), {"-q", "--deep", "--json", "-t", "png", "-o", "out", "deep.bin"});
  EXPECT_EQ(onlyPng.status, 0) << onlyPng.err;
  EXPECT_EQ(Lines(onlyPng.out).front(),
            R"({"input":"deep.bin","path":")" + Out("deep.bin.1/Pic001.png") + R"(")" + pngLine);
  EXPECT_EQ(ReadFile(Out("deep.bin.1/Pic001.png")), png);
  EXPECT_FALSE(fs::exists(Out("deep.bin.1/Pic002.gif")));
}

// A picture found inside a container: its line says where the container lies and its steps.
TEST_F(CliOptions, DeepJsonNamesTheContainersAPictureCameFrom) {
  const Bytes png = Png(5, 4);
  WriteFile(scratch / "packed.bin", "head" + deep::Deflated(png, deep::Wrapping::kGzip));
  const CliRun run = RunCli(scratch.path(), {"-d", "--json", "-o", "out", "packed.bin"});
  EXPECT_EQ(run.status, 0) << run.err;
  const auto lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 2u) << run.out;
  EXPECT_EQ(lines[0], R"({"input":"packed.bin","path":")" + Out("packed.bin/Pic001.png") +
                          R"(","kind":"png","offset":4,"length":)" + std::to_string(png.size()) +
                          R"(,"also_at":[],"width":5,"height":4,"in":["gzip:"])" +
                          JsonDigests(png) + "}");
  EXPECT_EQ(ReadFile(Out("packed.bin/Pic001.png")), png);
  EXPECT_EQ(run.err.find("Просмотрено не всё"), std::string::npos) << run.err;
}

// What deep mode could not search is said on stderr and, for scripts, as keys in the file's
// closing --json line; the run still counts as analysed.
TEST_F(CliOptions, DeepJsonSaysWhatWasNotSearched) {
  const auto member = ZipMember;
  const std::string zipText = "файлы в ZIP-архивах, сжатые неизвестным методом, пропущены";
  const struct Case {
    const char* name;
    Bytes data;
    const char* keys;
    std::string sentence;
  } cases[] = {
      {"imploded", member(6, 0, "a.png"), R"(["zip_method"])", zipText},
      {"AES and ZipCrypto", member(99, 1, "a.png") + member(8, 1, "b.png"),
       R"(["not_opened:zip:AES","not_opened:zip:ZipCrypto"])",
       "не открыто: zip (AES), zip (ZipCrypto)"},
  };
  for (const Case& c : cases) {
    WriteFile(scratch / "z.bin", c.data);
    const CliRun run = RunCli(scratch.path(), {"-d", "--json", "-o", "out", "z.bin"});
    EXPECT_EQ(run.status, 0) << c.name << run.err;
    EXPECT_EQ(run.out, R"({"input":"z.bin","folder":null,"pictures":0,"written":0,"failed":0,)"
                       R"("incomplete":)" +
                           std::string(c.keys) + "}\n")
        << c.name;
    EXPECT_EQ(Lines(run.err),
              (std::vector<std::string>{"Файл: z.bin", "Идет анализ файла на наличие рисунков...",
                                        "Просмотрено не всё: " + c.sentence + ".",
                                        "В данном файле рисунки не обнаружены"}))
        << c.name;
  }
}

// With the icons left out, the PNG frame of an icon is a picture of its own; a DIB frame, which
// has no file header, is none.
TEST_F(CliOptions, DeepModeWritesTheFramesOfAKindLeftOut) {
  const Bytes withPng = IconOfAPng(16);
  WriteFile(scratch / "png.ico", withPng);
  const CliRun png = RunCli(scratch.path(), {"-q", "-d", "-t", "png", "-o", "out", "png.ico"});
  EXPECT_EQ(png.status, 0) << png.err;
  EXPECT_EQ(Lines(png.out), (std::vector<std::string>{Out("png.ico/Pic001.png")}));
  EXPECT_EQ(ReadFile(Out("png.ico/Pic001.png")), withPng.substr(22));
  WriteFile(scratch / "dib.ico", IconOfADib(16));
  const CliRun dib = RunCli(scratch.path(), {"-q", "-d", "-t", "png,bmp", "-o", "out", "dib.ico"});
  EXPECT_EQ(dib.status, 0) << dib.err;
  EXPECT_EQ(Lines(dib.out), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(Out("dib.ico")));
}

// A JPEG whose APP1 holds Exif data ending in a thumbnail, as cameras write them.
Bytes JpegWithThumbnail(const Bytes& outer, const Bytes& thumbnail) {
  const Bytes exif =
      "Exif"s + Bytes(2, '\0') + "II*"s + Bytes(1, '\0') + Le32(8) + Le16(0) + Le32(0) + thumbnail;
  const auto length = static_cast<std::uint16_t>(exif.size() + 2);
  return outer.substr(0, 2) + "\xFF\xE1"s + static_cast<char>(length >> 8) +
         static_cast<char>(length & 0xFF) + exif + outer.substr(2);
}

// --inner writes what lies inside other pictures, each whole, and its line names the one around
// it; the same bytes lying alone too are written once; without it the outer ones alone.
TEST_F(CliOptions, InnerWritesThePicturesInsideOthersNamingTheOneAround) {
  const Bytes thumbnail = BenchPicture(bench::MakeJpeg, 8, 8);
  const Bytes camera = JpegWithThumbnail(BenchPicture(bench::MakeJpeg, 32, 24), thumbnail);
  const Bytes icon = IconOfAPng(16);
  const Bytes data = "head" + camera + "--" + icon + "--" + thumbnail + "tail";
  WriteFile(scratch / "inner.bin", data);
  const std::size_t iconAt = 4 + camera.size() + 2;
  const CliRun plain = RunCli(scratch.path(), {"-q", "-o", "out", "inner.bin"});
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(Lines(plain.out),
            (std::vector<std::string>{Out("inner.bin/Pic001.ico"), Out("inner.bin/Pic002.jpg"),
                                      Out("inner.bin/Pic003.jpg")}));
  const CliRun run = RunCli(
      scratch.path(), {"-q", "--inner", "--json", "--report=r.xml", "-o", "out", "inner.bin"});
  EXPECT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 5u) << run.out;
  struct Expected {
    std::string file;
    std::size_t offset;
    Bytes bytes;
    std::string inside;
  };
  const std::vector<Expected> expected = {
      {"Pic001.ico", iconAt, icon, ""},
      {"Pic002.jpg", 4, camera, ""},
      {"Pic003.jpg", camera.find(thumbnail) + 4, thumbnail, "Pic002.jpg"},
      {"Pic004.png", iconAt + 22, icon.substr(22), "Pic001.ico"},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Expected& e = expected[i];
    EXPECT_EQ(data.substr(e.offset, e.bytes.size()), e.bytes) << e.file;
    EXPECT_EQ(ReadFile(Out("inner.bin.1/" + e.file)), e.bytes) << e.file;
    EXPECT_NE(lines[i].find(R"(/Pic)" + e.file.substr(3) + R"(","kind")"), std::string::npos)
        << lines[i];
    EXPECT_NE(lines[i].find(R"("offset":)" + std::to_string(e.offset) + ","), std::string::npos)
        << lines[i];
    EXPECT_EQ(lines[i].find(R"("inside":")" + e.inside + R"(")") != std::string::npos,
              !e.inside.empty())
        << lines[i];
  }
  EXPECT_NE(
      lines[2].find(R"("also_at":[)" + std::to_string(data.size() - 4 - thumbnail.size()) + "]"),
      std::string::npos)
      << lines[2];
  EXPECT_EQ(NamesIn(Out("inner.bin.1")).size(), 4u);
  const Bytes report = ReadFile(scratch / "r.xml");
  EXPECT_NE(report.find("<kartolov:inside>Pic002.jpg</kartolov:inside>"), Bytes::npos);
  EXPECT_NE(report.find("<kartolov:inside>Pic001.ico</kartolov:inside>"), Bytes::npos);
}

// A program whose one icon group lists one image, a PNG.
Bytes ProgramWithAnIcon(const Bytes& png) {
  using namespace deep::pe_build;
  const auto size = static_cast<std::uint32_t>(png.size());
  const ResourceSection rsrc =
      ResourceSectionOf({{{kRtIcon}, {1}, 1033, png},
                         {{kRtGroupIcon}, {101}, 1033, IconGroupData({{16, 16, 32, size, 1}})}},
                        kResourceRva);
  return ProgramOf(rsrc.bytes);
}

// --inner looks inside the pictures that containers hold as well: one in a deflated ZIP member,
// one a PDF's stream decodes to, an icon rebuilt from a program's resources (whose PNG frame
// lies in the program as part of it). Each picture inside is written under its container's
// steps, naming the one around it; without --inner the outer ones alone are written.
TEST_F(CliOptions, InnerWritesThePicturesInsideThoseContainersHold) {
  const Bytes thumbnail = BenchPicture(bench::MakeJpeg, 8, 8);
  const Bytes camera = JpegWithThumbnail(BenchPicture(bench::MakeJpeg, 32, 24), thumbnail);
  const Bytes icon = IconOfAPng(16), png = icon.substr(22);
  const Bytes pdf = deep::pdf_test::Pdf(deep::pdf_test::StreamObj(
      4, " /Type /XObject /Subtype /Image /Width 32 /Height 24 /Filter [/FlateDecode /DCTDecode]",
      deep::Deflated(camera, deep::Wrapping::kZlib)));
  struct Picture {
    std::string file;
    Bytes bytes;
    std::string inside;
  };
  const struct Case {
    const char* input;
    Bytes data;
    const char* in;  // the steps of every picture written
    // Whether the pictures lie nowhere else: deflate may store bytes that do not shrink as they
    // are, so those in a ZIP or PDF may lie in the input too.
    bool lone;
    std::vector<Picture> outer, inner;
  } cases[] = {
      {"photo.zip",
       deep::ZipOf({{"photo.jpg", camera}}),
       R"(["zip:photo.jpg"])",
       false,
       {{"Pic001.jpg", camera, ""}},
       {{"Pic001.jpg", camera, ""}, {"Pic002.jpg", thumbnail, "Pic001.jpg"}}},
      {"icon.zip",
       deep::ZipOf({{"icon.ico", icon}}),
       R"(["zip:icon.ico"])",
       false,
       {{"Pic001.ico", icon, ""}},
       {{"Pic001.ico", icon, ""}, {"Pic002.png", png, "Pic001.ico"}}},
      {"photo.pdf",
       pdf,
       R"(["pdf:obj 4"])",
       false,
       {{"Pic001.jpg", camera, ""}},
       {{"Pic001.jpg", camera, ""}, {"Pic002.jpg", thumbnail, "Pic001.jpg"}}},
      {"program.exe",
       ProgramWithAnIcon(png),
       R"(["pe:ICON/101"])",
       true,
       {{"Pic001.ico", icon, ""}},
       {{"Pic001.ico", icon, ""}, {"Pic002.png", png, "Pic001.ico"}}},
  };
  for (const Case& c : cases) {
    WriteFile(scratch / c.input, c.data);
    for (const bool inner : {false, true}) {
      SCOPED_TRACE(std::string(c.input) + (inner ? " with --inner" : ""));
      const std::string out = inner ? "inner" : "plain";
      std::vector<std::string> args = {"-q", "--json", "-o", out, c.input};
      if (inner) args.insert(args.begin(), "--inner");
      const CliRun run = RunCli(scratch.path(), args);
      EXPECT_EQ(run.status, 0) << run.err;
      const std::vector<Picture>& expected = inner ? c.inner : c.outer;
      const std::vector<std::string> lines = Lines(run.out);
      EXPECT_EQ(lines.size(), expected.size() + 1) << run.out;
      if (lines.size() != expected.size() + 1) continue;  // the other cases still run
      const fs::path folder = scratch / out / c.input;
      for (std::size_t i = 0; i < expected.size(); ++i) {
        const Picture& e = expected[i];
        EXPECT_EQ(ReadFile(folder / e.file), e.bytes) << e.file;
        for (const std::string& field :
             {R"("path":")" + (folder / e.file).string() + R"(")", R"("in":)" + std::string(c.in),
              std::string(c.lone ? R"("also_at":[])" : R"("also_at")")})
          EXPECT_NE(lines[i].find(field), std::string::npos) << field << " in " << lines[i];
        EXPECT_EQ(lines[i].find(R"("inside":")" + e.inside + R"(")") != std::string::npos,
                  !e.inside.empty())
            << lines[i];
      }
      EXPECT_EQ(NamesIn(folder).size(), expected.size());
    }
  }
}

struct ChoiceCase {
  std::vector<std::string> options;
  std::vector<std::pair<std::string, Bytes>> written;  // in the order listed
};

TEST_F(CliOptions, WritesAndNumbersOnlyThePicturesChosen) {
  const std::vector<ChoiceCase> cases = {
      {{"-t", "gif"}, {{"Pic001.gif", kGif}}},
      {{"-t", ".WMF,bmp"}, {{"Pic001.bmp", kBmp}, {"Pic002.wmf", kWmf}}},
      {{"--min-size", "15"}, {{"Pic001.wmf", kWmf}}},
      {{"--min-size=14", "-t", "gif,wmf"}, {{"Pic001.gif", kGif}, {"Pic002.wmf", kWmf}}},
      {{"-t", "png"}, {}},
  };
  for (const ChoiceCase& c : cases) {
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"--classic", "-q", "-o", "out", "doc.bin"});
    const CliRun run = RunCli(scratch.path(), args);
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<std::string> expected;
    for (const auto& [name, bytes] : c.written) {
      expected.push_back(Out("doc.bin/" + name));
      EXPECT_EQ(ReadFile(expected.back()), bytes) << c.options[0] << " " << name;
    }
    EXPECT_EQ(Lines(run.out), expected) << c.options[0];
    const std::vector<std::string> names = NamesIn(scratch / "out");
    EXPECT_EQ(names.empty() ? 0u : NamesIn(scratch / "out" / "doc.bin").size(), c.written.size());
    fs::remove_all(scratch / "out" / "doc.bin");
  }
}

// A folder tree: every regular file under it, by name, into the same tree inside DIR; links are
// not taken.
TEST_F(CliOptions, AnalysesAFolderTreeIntoTheSameTree) {
  fs::create_directories(scratch / "tree" / "b" / "c");
  fs::create_directories(scratch / "tree" / "a");
  WriteFile(scratch / "tree" / "b" / "c" / "y.bin", kGif);
  WriteFile(scratch / "tree" / "a" / "x.bin", kBmp + kGif);
  WriteFile(scratch / "tree" / "z.bin", kWmf);
  fs::create_symlink(scratch / "doc.bin", scratch / "tree" / "a" / "link.bin");
  fs::create_directory_symlink(scratch / "tree" / "a", scratch / "tree" / "d");
  const CliRun run = RunCli(scratch.path(), {"--classic", "-q", "-r", "-o", "out", "tree"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Lines(run.out),
            (std::vector<std::string>{Out("a/x.bin/Pic001.bmp"), Out("a/x.bin/Pic002.gif"),
                                      Out("b/c/y.bin/Pic001.gif"), Out("z.bin/Pic001.wmf")}));
  EXPECT_EQ(ReadFile(Out("b/c/y.bin/Pic001.gif")), kGif);
  EXPECT_EQ(NamesIn(scratch / "out"), (std::vector<std::string>{"a", "b", "z.bin"}));
  EXPECT_EQ(NamesIn(scratch / "out" / "a"), (std::vector<std::string>{"x.bin"}));

  const CliRun again =
      RunCli(scratch.path(), {"--classic", "-q", "--recursive", "-o", "out", "tree"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(Lines(again.out).front(), Out("a/x.bin.1/Pic001.bmp"));

  const CliRun flat = RunCli(scratch.path(), {"--classic", "-q", "-o", "out", "tree"});
  EXPECT_EQ(flat.status, 1);
  EXPECT_EQ(flat.out, "");
  EXPECT_EQ(flat.err, "Не удалось прочитать файл tree: это папка, а не файл\n");
}

// A file of the tree where DIR has a file in the place of its folder fails, and the others go on.
TEST_F(CliOptions, FailsAFileOfTheTreeWhoseFolderCannotBeMade) {
  fs::create_directories(scratch / "tree" / "a");
  WriteFile(scratch / "tree" / "a" / "x.bin", kGif);
  WriteFile(scratch / "tree" / "y.bin", kGif);
  WriteFile(scratch / "out" / "a", "a file");
  const CliRun run =
      RunCli(scratch.path(), {"--classic", "-q", "--json", "-r", "-o", "out", "tree"});
  EXPECT_EQ(run.status, 1);
  const auto lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 3u) << run.out;
  EXPECT_EQ(lines[0], R"({"input":"tree/a/x.bin","error":"Не удалось создать папку )" + Out("a") +
                          R"(: это не папка"})");
  EXPECT_EQ(lines[2], R"({"input":"tree/y.bin","folder":")" + Out("y.bin") +
                          R"(","pictures":1,"written":1,"failed":0})");
}

// A folder of the tree that cannot be read is said, as find says it, and the rest is analysed.
TEST_F(CliOptions, AFolderOfTheTreeThatCannotBeReadIsSaidAndTheRestGoesOn) {
  const fs::path tree = scratch / "tree";
  fs::create_directories(tree / "locked");
  fs::create_directories(tree / "ok");
  WriteFile(tree / "locked" / "x.bin", kGif);
  WriteFile(tree / "ok" / "pic.bin", kGif);
  fs::permissions(scratch / "out", fs::perms::all);
  fs::permissions(tree / "locked", fs::perms::none);
  const std::vector<std::string> args = {"--classic", "-q", "--json", "-r", "-o", "out", "tree"};
  const CliRun run = RunCliSetUp(scratch.path(), args, AsUnprivilegedUser);
  fs::permissions(tree, fs::perms::none);
  const CliRun whole = RunCliSetUp(scratch.path(), args, AsUnprivilegedUser);
  fs::permissions(tree, fs::perms::owner_all);
  fs::permissions(tree / "locked", fs::perms::owner_all);
  if (run.status == kSetUpFailed) KARTOLOV_CANNOT_SET_UP(run.err);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Не удалось прочитать папку tree/locked: нет доступа\n");
  EXPECT_EQ(Lines(run.out),
            (std::vector<std::string>{
                R"({"input":"tree/locked","error":"Не удалось прочитать папку tree/locked: )"
                R"(нет доступа"})",
                PictureLine("tree/ok/pic.bin", "ok/pic.bin/Pic001.gif", "gif", 0, kGif),
                R"({"input":"tree/ok/pic.bin","folder":")" + Out("ok/pic.bin") +
                    R"(","pictures":1,"written":1,"failed":0})"}));
  EXPECT_EQ(whole.status, 1);
  EXPECT_EQ(whole.err, "Не удалось прочитать папку tree: нет доступа\n");
}

// Each file of a tree is opened through the folders the walk holds and no link is followed,
// however the tree changes: a folder or a file swapped for a link after the walk listed it is
// not read through the link.
TEST_F(CliOptions, WhatIsSwappedForALinkAfterTheWalkIsNotReadThroughIt) {
  const fs::path tree = scratch / "tree", elsewhere = scratch / "elsewhere";
  // A first file whose paths fill the pipe: the run waits in it until the test reads on.
  Bytes many;
  for (int i = 0; i < 5000; ++i) many += kBmp;
  const struct Case {
    const char* name;
    std::function<void()> swap;
  } cases[] = {
      {"the folder",
       [&] {
         fs::rename(tree / "b", scratch / "b.moved");
         fs::create_directory_symlink(elsewhere, tree / "b");
       }},
      {"the file",
       [&] {
         fs::remove(tree / "b" / "y.bin");
         fs::create_symlink(elsewhere / "y.bin", tree / "b" / "y.bin");
       }},
  };
  for (const Case& c : cases) {
    for (const fs::path& folder : {tree, elsewhere, scratch / "out", scratch / "b.moved"})
      fs::remove_all(folder);
    fs::create_directories(tree / "b");
    fs::create_directories(elsewhere);
    fs::create_directories(scratch / "out");
    WriteFile(tree / "a.bin", many);
    WriteFile(tree / "b" / "y.bin", kGif);
    WriteFile(elsewhere / "y.bin", kWmf);
    CliChild child(scratch.path(), {"--classic", "-q", "--json", "-r", "-o", "out", "tree"});
    ASSERT_TRUE(child.ReadLine()) << c.name;  // the walk is done: a.bin is being analysed
    c.swap();
    std::vector<std::string> lines;
    while (const auto line = child.ReadLine()) lines.push_back(*line);
    EXPECT_EQ(child.Wait().exitStatus, 1) << c.name;
    ASSERT_FALSE(lines.empty()) << c.name;
    EXPECT_EQ(lines.back(), R"({"input":"tree/b/y.bin","error":"Не удалось прочитать файл )"
                            R"(tree/b/y.bin: путь ведёт через ссылку"})")
        << c.name;
    EXPECT_FALSE(fs::exists(Out("b/y.bin"))) << c.name;
    EXPECT_EQ(child.Err(), "Не удалось прочитать файл tree/b/y.bin: путь ведёт через ссылку\n")
        << c.name;
  }
}

// A dry run lists what a run would write, under the names it would get, and writes nothing.
TEST_F(CliOptions, DryRunListsWithoutWriting) {
  fs::create_directories(scratch / "tree" / "sub");
  WriteFile(scratch / "tree" / "sub" / "x.bin", kGif);
  fs::create_directory(scratch / "out" / "doc.bin");  // taken: the run would use doc.bin.1
  const CliRun dry =
      RunCli(scratch.path(), {"--classic", "-q", "-n", "-r", "-o", "out", "doc.bin", "tree"});
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(NamesIn(scratch / "out"), (std::vector<std::string>{"doc.bin"}));
  EXPECT_TRUE(fs::is_empty(scratch / "out" / "doc.bin"));
  const CliRun json =
      RunCli(scratch.path(), {"--classic", "-q", "--dry-run", "--json", "-o", "out", "doc.bin"});
  EXPECT_EQ(Lines(json.out).front(),
            R"({"input":"doc.bin","kind":"bmp","offset":157,"length":14,"also_at":[]})");
  EXPECT_EQ(Lines(json.out).back(), R"({"input":"doc.bin","folder":")" + Out("doc.bin.1") +
                                        R"(","pictures":3,"written":3,"failed":0})");
  EXPECT_EQ(NamesIn(scratch / "out"), (std::vector<std::string>{"doc.bin"}));
  const CliRun real =
      RunCli(scratch.path(), {"--classic", "-q", "-r", "-o", "out", "doc.bin", "tree"});
  EXPECT_EQ(real.status, 0) << real.err;
  EXPECT_EQ(Lines(dry.out), Lines(real.out));
  EXPECT_EQ(Lines(real.out).size(), 4u);
}

// The status lines follow the locale as gettext takes it (the first of LC_ALL, LC_MESSAGES and
// LANG set and not empty): Russian, exactly as the window shows them, for a locale of "ru", else
// English, for a run that finds pictures, one that finds none, a missing input and a deep run
// that could not search everything.
TEST_F(CliOptions, StatusLinesFollowTheLocale) {
  WriteFile(scratch / "plain.txt", "no pictures here");
  WriteFile(scratch / "z.bin", ZipMember(6, 0, "a.png"));
  const std::vector<std::vector<std::string>> runs = {{"--classic", "-o", "out", "doc.bin"},
                                                      {"--classic", "-o", "out", "plain.txt"},
                                                      {"--classic", "-o", "out", "missing.doc"},
                                                      {"-d", "-o", "out", "z.bin"}};
  // Each run from an empty output folder, so that runs in different locales print the same paths.
  // locale: how the shell sets it, after it has unset all three; "-": as the tests run it.
  const auto run = [&](const std::vector<std::string>& args, const std::string& locale) {
    const CliRun result =
        RunCli(scratch.path(), args, locale == "-" ? "" : "unset LC_ALL LC_MESSAGES LANG" + locale);
    fs::remove_all(scratch / "out");
    return result;
  };
  std::vector<CliRun> russian;
  for (const auto& args : runs) russian.push_back(run(args, "-"));
  EXPECT_EQ(Lines(russian[1].err).back(), "В данном файле рисунки не обнаружены");
  EXPECT_EQ(Lines(russian[3].err)[2],
            "Просмотрено не всё: " + std::string(texts::kRussian.zipMethod) + ".");

  const auto cyrillic = [](const std::string& line) {
    return line.find_first_of("\xD0\xD1") != std::string::npos;
  };
  const struct {
    const char* locale;
    bool russian;
  } cases[] = {
      {" && export LC_ALL=C", false},
      {" && export LANG=en_US.UTF-8", false},
      {"", false},
      {" && export LC_ALL=POSIX LANG=ru_RU.UTF-8", false},
      {" && export LC_ALL=en_US.UTF-8 LC_MESSAGES=ru_RU.UTF-8", false},
      {" && export LC_ALL= LANG=ru_RU.UTF-8", true},
      {" && export LC_ALL= LC_MESSAGES=ru_RU.UTF-8 LANG=en_US.UTF-8", true},
  };
  for (const auto& c : cases) {
    for (std::size_t i = 0; i < runs.size(); ++i) {
      const CliRun result = run(runs[i], c.locale);
      EXPECT_EQ(result.status, russian[i].status) << c.locale << " " << runs[i].back();
      if (c.russian) {
        EXPECT_EQ(result.err, russian[i].err) << c.locale << " " << runs[i].back();
        EXPECT_EQ(result.out, russian[i].out) << c.locale << " " << runs[i].back();
        continue;
      }
      EXPECT_EQ(Lines(result.err).size(), Lines(russian[i].err).size()) << c.locale;
      for (const std::string& line : Lines(result.err + "\n" + result.out))
        EXPECT_FALSE(cyrillic(line)) << c.locale << ": " << line;
    }
  }
  // And in English they say what the Russian ones say.
  const std::string inEnglish = " && export LANG=en_US.UTF-8";
  EXPECT_EQ(Lines(run(runs[1], inEnglish).err).back(), "No pictures found in this file");
  EXPECT_EQ(Lines(run(runs[2], inEnglish).err),
            (std::vector<std::string>{"File: missing.doc", "Analysing the file for pictures...",
                                      "Could not read file missing.doc: no such file or folder"}));
  EXPECT_EQ(Lines(run(runs[3], inEnglish).err),
            (std::vector<std::string>{
                "File: z.bin", "Analysing the file for pictures...",
                "Not everything was searched: files in ZIP archives compressed with an unknown "
                "method were skipped.",
                "No pictures found in this file"}));
}

}  // namespace
}  // namespace kartolov::test
