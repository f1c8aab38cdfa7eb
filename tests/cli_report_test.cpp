// kartolov-cli's digests and report: the sha256 and md5 of --json, and the DFXML of --report.

#include <gtest/gtest.h>

#include <cstdlib>

#include "cli_support.h"
#include "container_test_support.h"
#include "dfxml.h"
#include "digest_reference.h"
#include "json_line.h"
#include "picture_support.h"

namespace kartolov::test {
namespace {

namespace fs = std::filesystem;

// The string member `key` of a --json line whose strings hold no escapes; "" when it has none.
std::string Member(const std::string& line, const std::string& key) {
  const std::string start = "\"" + key + "\":\"";
  const std::size_t at = line.find(start);
  if (at == std::string::npos) return "";
  const std::size_t from = at + start.size();
  return line.substr(from, line.find('"', from) - from);
}

// The text between each open and the close that follows it.
std::vector<std::string> Blocks(const std::string& text, const std::string& open,
                                const std::string& close) {
  std::vector<std::string> blocks;
  for (std::size_t at = text.find(open); at != std::string::npos; at = text.find(open, at)) {
    const std::size_t end = text.find(close, at);
    if (end == std::string::npos) break;
    blocks.push_back(text.substr(at, end - at));
    at = end;
  }
  return blocks;
}

// open, the XML text of text, close.
std::string Enclosed(std::string open, std::string_view text, std::string_view close) {
  open += cli::XmlText(text);
  open += close;
  return open;
}

std::string HashDigests(const Bytes& bytes) {
  return "<hashdigest type=\"sha256\">" + ReferenceSha256(bytes) +
         "</hashdigest>\n    <hashdigest type=\"md5\">" + ReferenceMd5(bytes) + "</hashdigest>";
}

class CliReport : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directory(scratch / "out"); }
  fs::path Out(const std::string& relative) const { return scratch / "out" / relative; }

  // Whether xmllint takes the file as well-formed XML; the test cannot go on without xmllint.
  void ExpectWellFormed(const fs::path& file) {
    if (std::system("command -v xmllint >/dev/null 2>&1") != 0) {
      KARTOLOV_CANNOT_SET_UP("xmllint is missing (tools/setup all installs libxml2-utils)");
    }
    const std::string command = "xmllint --noout '" + file.string() + "' 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << ReadFile(file);
  }
  ScratchDir scratch;
};

// Large pictures are written by helper threads, small ones at once, all listed in order: each
// line's digests are those of the bytes its file holds, which are those of the picture.
TEST_F(CliReport, JsonDigestsAreThoseOfEachFileWritten) {
  std::vector<Bytes> bitmaps;
  Bytes input;
  for (const std::uint32_t size : {300000u, 20u, 700000u, 30u, 400000u}) {
    bitmaps.push_back(BmpOf(size, static_cast<char>('a' + bitmaps.size())));
    input += bitmaps.back();
  }
  WriteFile(scratch / "big.bin", input);
  const CliRun run = RunCli(scratch.path(), {"--classic", "-q", "--json", "-o", "out", "big.bin"});
  EXPECT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(lines.size(), bitmaps.size() + 1) << run.out;
  for (std::size_t i = 0; i < bitmaps.size(); ++i) {
    const std::string path = Member(lines[i], "path");
    ASSERT_EQ(ReadFile(path), bitmaps[i]) << path;
    EXPECT_EQ(Member(lines[i], "sha256"), ReferenceSha256(bitmaps[i])) << lines[i];
    EXPECT_EQ(Member(lines[i], "md5"), ReferenceMd5(bitmaps[i])) << lines[i];
  }
  EXPECT_EQ(lines.back().find("sha256"), std::string::npos) << lines.back();
}

// A dry run writes no file: its lines have no digests.
TEST_F(CliReport, ADryRunHasNoDigests) {
  WriteFile(scratch / "doc.bin", kDocument);
  const CliRun run =
      RunCli(scratch.path(), {"--classic", "-q", "-n", "--json", "-o", "out", "doc.bin"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Lines(run.out).size(), 4u) << run.out;
  EXPECT_EQ(run.out.find("sha256"), std::string::npos) << run.out;
}

// One picture as the report must give it.
struct Listed {
  std::string file;  // below out/
  std::size_t offset;
  Bytes bytes;
  std::string containers;  // the kartolov:containers element, or "" for a picture lying as is
};

struct ReportCase {
  const char* name;
  std::vector<std::string> options;
  std::vector<std::pair<std::string, Bytes>> inputs;
  std::vector<Listed> pictures;
  std::string shown;  // a text the report must hold, as written out here
};

// Every picture of every input, in order, with its file, size, place and digests; every input
// with its size and digest; the whole well-formed, even for names that are not UTF-8 and hold
// control characters.
TEST_F(CliReport, ListsEveryPictureWithItsPlaceAndDigests) {
  const std::string hostile = "bad\xFF\x01<&>.bin";
  const Bytes png = Png(5, 4);
  const Bytes packed = "head" + deep::Deflated(png, deep::Wrapping::kGzip);
  const std::vector<ReportCase> cases = {
      {"the window program's analysis, two inputs",
       {"--classic"},
       {{"doc.bin", kDocument}, {hostile, kDocument}},
       {{"doc.bin/Pic001.bmp", 157, kBmp, ""},
        {"doc.bin/Pic002.gif", 136, kGif, ""},
        {"doc.bin/Pic003.wmf", 100, kWmf, ""},
        {hostile + "/Pic001.bmp", 157, kBmp, ""},
        {hostile + "/Pic002.gif", 136, kGif, ""},
        {hostile + "/Pic003.wmf", 100, kWmf, ""}},
       // The control character and the stray byte replaced, the markup escaped.
       "<image_filename kartolov:bytes=\"626164ff013c263e2e62696e\">"
       "bad\xEF\xBF\xBD\xEF\xBF\xBD&lt;&amp;&gt;.bin</image_filename>"},
      {"deep mode, a picture inside gzip",
       {"-d"},
       {{"packed.bin", packed}},
       {{"packed.bin/Pic001.png", 4, png,
         "<kartolov:containers img_offset=\"4\">\n"
         "      <kartolov:step>gzip:</kartolov:step>\n"
         "    </kartolov:containers>"}},
       "<kartolov:kind>png</kartolov:kind>"},
  };
  for (const ReportCase& c : cases) {
    fs::remove_all(scratch / "out");
    fs::create_directory(scratch / "out");
    std::vector<std::string> args = {"-q", "--report", "r.xml", "-o", "out"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    for (const auto& [name, bytes] : c.inputs) {
      WriteFile(scratch / name, bytes);
      args.push_back(name);
    }
    const CliRun run = RunCli(scratch.path(), args);
    EXPECT_EQ(run.status, 0) << c.name << run.err;
    const Bytes report = ReadFile(scratch / "r.xml");
    ExpectWellFormed(scratch / "r.xml");
    EXPECT_FALSE(fs::exists(scratch / "r.xml.part")) << c.name;
    EXPECT_NE(report.find(c.shown), std::string::npos) << c.name << report;

    const std::vector<std::string> objects = Blocks(report, "<fileobject>", "</fileobject>");
    ASSERT_EQ(objects.size(), c.pictures.size()) << c.name << report;
    for (std::size_t i = 0; i < objects.size(); ++i) {
      const Listed& picture = c.pictures[i];
      const std::string path = Out(picture.file).string();
      const std::string size = std::to_string(picture.bytes.size());
      std::string filename = "<filename";
      if (!cli::IsUtf8(path)) filename += " kartolov:bytes=\"" + cli::HexBytes(path) + '"';
      filename += Enclosed(">", path, "</filename>");
      const std::string run = "<byte_run img_offset=\"" + std::to_string(picture.offset) +
                              "\" len=\"" + size + '"' +
                              (picture.containers.empty() ? "" : " kartolov:in_container=\"1\"");
      for (const std::string& part : {filename, "<filesize>" + size + "</filesize>", run,
                                      HashDigests(picture.bytes), picture.containers}) {
        EXPECT_NE(objects[i].find(part), std::string::npos) << c.name << part << objects[i];
      }
      EXPECT_EQ(ReadFile(path), picture.bytes) << path;
    }
    const std::vector<std::string> sources = Blocks(report, "<source>", "</source>");
    ASSERT_EQ(sources.size(), c.inputs.size()) << c.name << report;
    for (std::size_t i = 0; i < sources.size(); ++i) {
      const auto& [name, bytes] = c.inputs[i];
      for (const std::string& part :
           {Enclosed(">", name, "</image_filename>"),
            "<image_size>" + std::to_string(bytes.size()) + "</image_size>",
            "<hashdigest type=\"sha256\">" + ReferenceSha256(bytes) + "</hashdigest>"}) {
        EXPECT_NE(sources[i].find(part), std::string::npos) << c.name << part << sources[i];
      }
    }
  }
}

// A picture from a file system's file has the file's path beside the file written, and DFXML's
// flag of whether that file was allocated; one from no file has neither. Any path stays
// well-formed XML.
TEST_F(CliReport, NamesTheFileSystemsFileAndWhetherItWasAllocated) {
  const fs::path file = scratch / "r.xml";
  cli::DfxmlReport report;
  ASSERT_FALSE(report.Begin(file, "kartolov-cli --report r.xml card.img"));
  const struct Case {
    std::string name;
    bool deleted;
    std::string shown;  // what its fileobject holds; none of the flags where empty
  } cases[] = {
      {"/DCIM/IMG_0042.JPG", false,
       "    <kartolov:original_filename>/DCIM/IMG_0042.JPG</kartolov:original_filename>\n"
       "    <alloc>1</alloc>\n"},
      {"/old/<&>\x01.jpg", true,
       "    <kartolov:original_filename kartolov:bytes=\"2f6f6c642f3c263e012e6a7067\">"
       "/old/&lt;&amp;&gt;\xEF\xBF\xBD.jpg</kartolov:original_filename>\n"
       "    <unalloc>1</unalloc>\n"},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    PictureRecord record{Out("card.img/Pic001.jpg"), {}, ".jpg", 0, 9, {}};
    record.details.name = c.name;
    record.details.deleted = c.deleted;
    report.AddPicture("card.img", record, nullptr);
  }
  report.AddSource("card.img", 9, std::string(64, '0'));
  ASSERT_FALSE(report.Finish());
  ExpectWellFormed(file);
  const std::vector<std::string> objects = Blocks(ReadFile(file), "<fileobject>", "</fileobject>");
  ASSERT_EQ(objects.size(), std::size(cases));
  for (std::size_t i = 0; i < objects.size(); ++i) {
    const Case& c = cases[i];
    if (!c.shown.empty()) {
      EXPECT_NE(objects[i].find("<filesize>9</filesize>\n" + c.shown), std::string::npos)
          << objects[i];
    }
    for (const char* flag : {"original_filename", "<alloc>", "<unalloc>"}) {
      EXPECT_EQ(objects[i].find(flag) != std::string::npos, c.shown.find(flag) != std::string::npos)
          << flag << objects[i];
    }
  }
}

// A report that cannot be begun fails the run before any analysis; one that cannot be given its
// name fails it at the end and leaves nothing of it; either way the error is said.
TEST_F(CliReport, AReportThatCannotBeWrittenFailsTheRunAndLeavesNone) {
  WriteFile(scratch / "doc.bin", kDocument);
  fs::create_directory(scratch / "a folder");
  const struct Case {
    const char* report;
    bool analysed;
  } cases[] = {{"missing/r.xml", false}, {"a folder", true}};
  for (const Case& c : cases) {
    fs::remove_all(scratch / "out");
    fs::create_directory(scratch / "out");
    const CliRun run =
        RunCli(scratch.path(), {"--classic", "-q", "--report", c.report, "-o", "out", "doc.bin"});
    EXPECT_EQ(run.status, 1) << c.report;
    EXPECT_EQ(
        run.err.rfind("kartolov-cli: не удалось записать отчёт " + std::string(c.report) + ": ", 0),
        0u)
        << run.err;
    EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
    EXPECT_EQ(fs::exists(Out("doc.bin/Pic001.bmp")), c.analysed) << c.report;
    EXPECT_FALSE(fs::exists(scratch / (std::string(c.report) + ".part"))) << c.report;
  }
  EXPECT_TRUE(fs::is_empty(scratch / "a folder"));
  EXPECT_FALSE(fs::exists(scratch / "missing"));
}

}  // namespace
}  // namespace kartolov::test
