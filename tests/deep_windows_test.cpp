// Deep mode's readers of Windows containers: cabinets (and those in an installer's compound
// file), help files, SZDD and KWAJ, and NSIS installers. Each is opened as deep mode opens it,
// with the recording sink: the files it hands over and their steps, a container cut short, the
// allowance, and a bomb per coding that ends within it.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "container_test_support.h"
#include "deep/containers/office/ole.h"
#include "deep/containers/windows/cab.h"
#include "deep/containers/windows/chm.h"
#include "deep/containers/windows/expand.h"
#include "deep/containers/windows/nsis.h"
#include "deep/containers/windows/nsis_bzip2.h"
#include "ole_test_support.h"
#include "picture_support.h"
#include "text_container_support.h"
#include "windows_test_support.h"

namespace kartolov::deep {
namespace {

using test::Bytes;
using test::Png;
using namespace test_windows;

// An SVG of exactly `size` bytes, its middle a comment.
Bytes SvgOf(std::size_t size) {
  const Bytes head = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"3\"><!--";
  const Bytes tail = "--></svg>";
  Bytes middle;
  for (std::size_t i = 0; middle.size() < size - head.size() - tail.size(); ++i)
    middle += static_cast<char>('a' + i % 26);
  return head + middle + tail;
}

// Bytes no coder packs much: a linear congruential sequence's high bytes.
Bytes Noise(std::size_t size) {
  Bytes data;
  std::uint32_t state = 12345;
  for (std::size_t i = 0; i < size; ++i) {
    state = state * 1103515245u + 12345u;
    data += static_cast<char>(state >> 24);
  }
  return data;
}

Bytes Numbered(std::size_t size) {
  Bytes data;
  for (std::size_t i = 0; i < size; ++i) data += static_cast<char>(i * 31 % 253);
  return data;
}

// The recording sink, and the containers and codings said not opened.
struct NotingSink : RecordingSink {
  std::set<std::string> notOpened;
  void NotOpened(std::string_view container, std::string_view coding) override {
    notOpened.insert(std::string(container) + " " + std::string(coding));
  }
};

NotingSink OpenedWith(std::unique_ptr<ContainerReader> (*make)(ByteView), const Bytes& data,
                      const Bytes& signature, std::size_t allowance = std::size_t{1} << 30) {
  NotingSink sink;
  sink.allowance = allowance;
  const auto reader = make(test::View(data));
  OpenAtEverySignature(*reader, data, signature, sink);
  return sink;
}

const Bytes kCab(reinterpret_cast<const char*>(kCabSignature), sizeof kCabSignature);

TEST(Cab, HandsOverEachFileOfEveryMethodAndBlockLayout) {
  const Bytes png = Png(40, 30), svg = SvgOf(5000);
  struct Case {
    CabMethod method;
    std::size_t blockSize;
    std::uint8_t reserve;
  } cases[] = {{CabMethod::kStored, 32768, 0},
               {CabMethod::kStored, 1000, 0},
               {CabMethod::kStored, 777, 6},
               {CabMethod::kMszip, 32768, 0},
               {CabMethod::kMszip, 1500, 4}};
  for (const Case& c : cases) {
    CabBuilder builder{{{"a.png", png}, {"dir\\b.svg", svg}}, c.method, c.blockSize, c.reserve};
    const Bytes cab = builder.Build();
    const RecordingSink sink = OpenedWith(MakeCabReader, "junk" + cab + "junk", kCab);
    SCOPED_TRACE(c.blockSize);
    ASSERT_EQ(PlacedSteps(sink.streams),
              (std::vector<std::string>{Step("cab:a.png", 0), Step("cab:dir/b.svg", 1)}));
    EXPECT_EQ(sink.streams[0].bytes, png);
    EXPECT_EQ(sink.streams[1].bytes, svg);
    EXPECT_TRUE(sink.unread.empty());
    EXPECT_EQ(sink.decoded, png.size() + svg.size());
    std::set<std::size_t> headers;  // every byte of every CFDATA header, where it lies in the data
    for (const std::size_t at : builder.blockHeaders)
      for (std::size_t i = 0; i < 8u + c.reserve; ++i) headers.insert(4 + at + i);
    EXPECT_EQ(sink.leftOut, headers);
  }
}

// Whether the bytes hold no control character, which would end an SVG's walk.
bool IsText(const Bytes& bytes) {
  return std::none_of(bytes.begin(), bytes.end(), [](char c) { return c >= 0 && c < 0x20; });
}

// A picture lying in a stored cabinet across a CFDATA header is written once, as the file holds
// it, and not as the bytes lie with the header inside.
TEST(Cab, WritesAPictureAcrossABlockHeaderOnceAsTheFileHoldsIt) {
  const Bytes svg = SvgOf(21274), png = Png(80, 60);
  for (const Bytes& picture : {svg, png}) {
    // Blocks of 0x7E7E bytes, one header inside the picture; the file before the picture as long
    // as makes that header text (its checksum too), so that the SVG's walk goes across it.
    ASSERT_LT(picture.size(), 0x7E7Eu);
    std::size_t lead = 0x7E7E - picture.size() / 2;
    const auto build = [&] {
      return CabBuilder({{"lead.bin", Numbered(lead)}, {"picture", picture}}, CabMethod::kStored,
                        0x7E7E);
    };
    CabBuilder builder = build();
    Bytes cab = builder.Build();
    while (!IsText(cab.substr(builder.blockHeaders[1], 8))) {
      ++lead;
      builder = build();
      cab = builder.Build();
    }
    const std::size_t pictureAt = cab.find(picture.substr(0, 64));
    ASSERT_GT(builder.blockHeaders[1], pictureAt);
    ASSERT_LT(builder.blockHeaders[1], pictureAt + picture.size());
    std::string notes;
    const auto files = text_test::WrittenByDeepMode(cab, &notes);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files.begin()->second, picture);
  }
}

// What the data shows of stored files that the files do not: a walk run on past a file's end
// into the next (a HEIC's boxes, then an AVIF's), and the frame of an icon whose directory a
// block header splits. Written: the files' pictures, each once.
TEST(Cab, KeepsNoPictureOfTheDataThatTheStoredFilesDoNotHold) {
  const Bytes heic = Heic(), avif = Avif();
  std::string notes;
  auto files = text_test::WrittenByDeepMode(
      CabBuilder({{"a.heic", heic}, {"b.avif", avif}}, CabMethod::kStored).Build(), &notes);
  EXPECT_EQ(files, (std::map<std::string, Bytes>{{"Pic001.avif", avif}, {"Pic002.heic", heic}}));
  const Bytes icon = test::IconOfAPng(48);
  ASSERT_LT(icon.size(), 32768u);
  // The first block ends 10 bytes into the icon's directory; the next holds the rest.
  files = text_test::WrittenByDeepMode(
      CabBuilder({{"lead", Numbered(32758)}, {"a.ico", icon}}, CabMethod::kStored).Build(), &notes);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files.begin()->second, icon);
}

// Of a set of cabinets, a folder begun in the one before cannot be decoded here: said.
TEST(Cab, SaysAFolderBegunInAnotherCabinetOfItsSetNotOpened) {
  CabBuilder second({{"begun before", Numbered(100)}, {"here", Numbered(100)}}, CabMethod::kMszip);
  const NotingSink whole = OpenedWith(MakeCabReader, second.Build(), kCab);
  EXPECT_EQ(Steps(whole.streams), (std::vector<std::string>{"cab:begun before", "cab:here"}));
  second.continuesPrevious = true;
  const NotingSink set = OpenedWith(MakeCabReader, second.Build(), kCab);
  EXPECT_TRUE(set.streams.empty());
  EXPECT_EQ(set.notOpened, (std::set<std::string>{"cab set of cabinets"}));
  EXPECT_TRUE(set.unread.empty());
}

TEST(Cab, GivesWhatCameBeforeWhereTheCabinetIsCutShort) {
  const Bytes first = Numbered(5000), second = Png(100, 80);
  for (const CabMethod method : {CabMethod::kStored, CabMethod::kMszip}) {
    CabBuilder builder{{{"first", first}, {"second", second}}, method, 2048};
    const Bytes cab = builder.Build();
    // Cut in the third block of the second file: its first blocks decoded.
    const Bytes cut = cab.substr(0, builder.blockHeaders[4] + 20);
    const RecordingSink sink = OpenedWith(MakeCabReader, cut, kCab);
    SCOPED_TRACE(static_cast<int>(method));
    ASSERT_EQ(Steps(sink.streams), (std::vector<std::string>{"cab:first", "cab:second"}));
    EXPECT_EQ(sink.streams[0].bytes, first);
    // The blocks before the cut, but for what libmspack held in its last buffer.
    const std::size_t got = sink.streams[1].bytes.size();
    EXPECT_GE(got, 3 * 2048 - first.size());
    EXPECT_EQ(sink.streams[1].bytes, second.substr(0, got));
    EXPECT_EQ(sink.unread, (std::multiset<Unread>{Unread::kBroken}));
  }
}

TEST(Cab, DecodesNoMoreThanTheAllowanceAndEndsABombWithinIt) {
  // 32 MiB of zeros in MSZIP blocks, about 100 bytes each: a bomb of 3000 to 1.
  const Bytes zeros(32 << 20, '\0');
  CabBuilder bomb{{{"zeros", zeros}, {"more", zeros}}, CabMethod::kMszip};
  const Bytes cab = bomb.Build();
  ASSERT_LT(cab.size(), 300000u);
  const RecordingSink cut = OpenedWith(MakeCabReader, cab, kCab, 1 << 20);
  ASSERT_EQ(Steps(cut.streams), (std::vector<std::string>{"cab:zeros"}));
  EXPECT_EQ(cut.streams[0].bytes.size(), 1u << 20);
  EXPECT_EQ(cut.decoded, 1u << 20);
  EXPECT_EQ(cut.unread, (std::multiset<Unread>{Unread::kStreamCut, Unread::kBudgetSpent}));
  // Where the allowance ends between files, the next one is left closed.
  CabBuilder two{{{"a", Numbered(3000)}, {"b", Numbered(3000)}}, CabMethod::kStored};
  const RecordingSink between = OpenedWith(MakeCabReader, two.Build(), kCab, 3000);
  EXPECT_EQ(Steps(between.streams), (std::vector<std::string>{"cab:a"}));
  EXPECT_EQ(between.unread, (std::multiset<Unread>{Unread::kBudgetSpent}));
}

TEST(Cab, OpensEachCabinetOnceAndNoneInsideTheDataOfOneOpened) {
  const Bytes png = Png(20, 20);
  const Bytes inner = CabBuilder{{{"inner.png", png}}}.Build();
  const Bytes outer = CabBuilder{{{"inner.cab", inner}}}.Build();
  const auto reader = MakeCabReader(test::View(outer));
  RecordingSink sink;
  EXPECT_EQ(OpenAtEverySignature(*reader, outer, kCab, sink), (std::vector<std::size_t>{0}));
  reader->Open(0, sink);  // opened again: nothing more
  ASSERT_EQ(Steps(sink.streams), (std::vector<std::string>{"cab:inner.cab"}));
  EXPECT_EQ(sink.streams[0].bytes, inner);
  EXPECT_TRUE(OpenedWith(MakeCabReader, "MSCF" + Bytes(100, '\0'), kCab).ReportedNothing());
  // One libmspack cannot open (it has no folder) claims nothing, however far its size says it
  // goes: the cabinet it seemed to hold is opened.
  Bytes broken = CabBuilder({{"x", Bytes(10, 'x')}}).Build();
  broken.replace(26, 2, Le16(0));
  broken.replace(8, 4, Le32(0x00FFFFFF));
  const NotingSink sink2 = OpenedWith(MakeCabReader, broken + inner, kCab);
  EXPECT_EQ(Steps(sink2.streams), (std::vector<std::string>{"cab:inner.png"}));
  EXPECT_EQ(sink2.unread, (std::multiset<Unread>{Unread::kBroken}));
  EXPECT_EQ(sink2.leftOut.size(), 8u) << "only the inner cabinet's block header";
}

// An installer keeps its cabinets as streams of its compound file, under packed names: the
// stream's name unpacked, and the cabinet found in it.
TEST(Cab, OpensACabinetStreamOfAnInstallersCompoundFile) {
  const Bytes png = Png(60, 60);
  const Bytes cab = CabBuilder{{{"a.png", png}}, CabMethod::kMszip}.Build();
  test_ole::CompoundFileBuilder msi;
  msi.AddStream(PackedMsiName("media1.cab"), cab + Bytes(4096, '\0'));
  msi.AddMiniStream("\xE4\xA1\x80" + PackedMsiName("_Tables"), Bytes(20, 'x'));  // U+4840 first
  const Bytes file = msi.Build();
  RecordingSink ole;
  const auto oleReader = MakeOleReader(test::View(file));
  OpenAtEverySignature(*oleReader, file,
                       Bytes(reinterpret_cast<const char*>(kOleSignature), sizeof kOleSignature),
                       ole);
  std::vector<std::string> steps = Steps(ole.streams);
  std::sort(steps.begin(), steps.end());
  ASSERT_EQ(steps, (std::vector<std::string>{"ole:!_Tables", "ole:media1.cab"}));
  const auto media = std::find_if(ole.streams.begin(), ole.streams.end(),
                                  [](const auto& s) { return s.step == "ole:media1.cab"; });
  const RecordingSink inner = OpenedWith(MakeCabReader, media->bytes, kCab);
  ASSERT_EQ(Steps(inner.streams), (std::vector<std::string>{"cab:a.png"}));
  EXPECT_EQ(inner.streams[0].bytes, png);
  std::string notes;
  const auto files = text_test::WrittenByDeepMode(file, &notes);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files.begin()->second, png);
}

const Bytes kChm(reinterpret_cast<const char*>(kChmSignature), sizeof kChmSignature);

TEST(Chm, HandsOverEachFileOfTheHelpFileButItsOwnRecords) {
  const Bytes png = Png(40, 30), svg = SvgOf(3000);
  const Bytes chm = Chm({{"/images/a.png", png},
                         {"::DataSpace/NameList", Bytes(40, 'n')},
                         {"/b.svg", svg},
                         {"/images/", ""}});
  const NotingSink sink = OpenedWith(MakeChmReader, "junk" + chm, kChm);
  ASSERT_EQ(Steps(sink.streams), (std::vector<std::string>{"chm:/images/a.png", "chm:/b.svg"}));
  EXPECT_EQ(sink.streams[0].bytes, png);
  EXPECT_EQ(sink.streams[1].bytes, svg);
  EXPECT_TRUE(sink.unread.empty());
  EXPECT_EQ(sink.decoded, png.size() + svg.size());
  // Opened once, however often its signature is met.
  const auto reader = MakeChmReader(test::View(chm));
  NotingSink twice;
  reader->Open(0, twice);
  reader->Open(0, twice);
  EXPECT_EQ(twice.streams.size(), 2u);
}

TEST(Chm, GivesWhatCameBeforeWhereTheFileIsCutShortAndKeepsToTheAllowance) {
  const Bytes first = Noise(3000), second = Noise(20000);
  const Bytes chm = Chm({{"/first", first}, {"/second", second}});
  const NotingSink cut = OpenedWith(MakeChmReader, chm.substr(0, chm.size() - 5000), kChm);
  ASSERT_GE(cut.streams.size(), 1u);
  EXPECT_EQ(cut.streams[0].bytes, first);
  if (cut.streams.size() == 2) {
    EXPECT_EQ(cut.streams[1].bytes, second.substr(0, cut.streams[1].bytes.size()));
  }
  EXPECT_EQ(cut.unread, (std::multiset<Unread>{Unread::kBroken}));
  const NotingSink allowed = OpenedWith(MakeChmReader, chm, kChm, 10000);
  ASSERT_EQ(Steps(allowed.streams), (std::vector<std::string>{"chm:/first", "chm:/second"}));
  EXPECT_EQ(allowed.streams[1].bytes, second.substr(0, 10000 - first.size()));
  EXPECT_EQ(allowed.decoded, 10000u);
  EXPECT_EQ(allowed.unread, (std::multiset<Unread>{Unread::kStreamCut}));
  EXPECT_TRUE(OpenedWith(MakeChmReader, chm.substr(0, 100), kChm).ReportedNothing());
}

const Bytes kSzdd(reinterpret_cast<const char*>(kSzddSignature), sizeof kSzddSignature);
const Bytes kKwaj(reinterpret_cast<const char*>(kKwajSignature), sizeof kKwajSignature);

TEST(Expand, HandsOverTheFileOfEachSzddAndKwajMethod) {
  const Bytes png = Png(30, 20);
  struct Case {
    Bytes file;
    const Bytes& signature;
    std::unique_ptr<ContainerReader> (*make)(ByteView);
    std::string step;
  } cases[] = {{Szdd(png), kSzdd, MakeSzddReader, "szdd:"},
               {Kwaj(png, 0, "a.png"), kKwaj, MakeKwajReader, "kwaj:a.png"},
               {Kwaj(png, 1, "b.png"), kKwaj, MakeKwajReader, "kwaj:b.png"},
               {Kwaj(png, 2, "c.png"), kKwaj, MakeKwajReader, "kwaj:c.png"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    const NotingSink sink = OpenedWith(c.make, "junk" + c.file + "junk", c.signature);
    ASSERT_EQ(PlacedSteps(sink.streams), (std::vector<std::string>{Step(c.step, 4)}));
    EXPECT_EQ(sink.streams[0].bytes, png);
    EXPECT_TRUE(sink.unread.empty());
    // Cut short, and allowed less than it holds: what came before, and why it ended.
    const NotingSink cut = OpenedWith(c.make, c.file.substr(0, c.file.size() / 2), c.signature);
    ASSERT_EQ(cut.streams.size(), 1u);
    EXPECT_EQ(cut.streams[0].bytes, png.substr(0, cut.streams[0].bytes.size()));
    EXPECT_GT(cut.streams[0].bytes.size(), png.size() / 4);
    const NotingSink allowed = OpenedWith(c.make, c.file, c.signature, 1000);
    ASSERT_EQ(allowed.streams.size(), 1u);
    EXPECT_EQ(allowed.streams[0].bytes, png.substr(0, 1000));
    EXPECT_EQ(allowed.unread, (std::multiset<Unread>{Unread::kStreamCut}));
    EXPECT_EQ(allowed.decoded, 1000u);
    // The header cut short: no file.
    EXPECT_TRUE(OpenedWith(c.make, c.signature + "\x02", c.signature).ReportedNothing());
  }
}

const Bytes kNsis(reinterpret_cast<const char*>(kNsisSignature), sizeof kNsisSignature);

TEST(Nsis, HandsOverEachFileOfEveryMethodSolidOrNot) {
  const Bytes png = Png(50, 40), svg = SvgOf(3000);
  struct Case {
    NsisMethod method;
    bool solid;
    bool stored;
    bool storedHeader;
  } cases[] = {{NsisMethod::kZlib, false, false, false}, {NsisMethod::kZlib, true, false, false},
               {NsisMethod::kLzma, false, false, false}, {NsisMethod::kLzma, true, false, false},
               {NsisMethod::kZlib, false, true, false},  {NsisMethod::kZlib, false, true, true},
               {NsisMethod::kLzma, false, false, true},  {NsisMethod::kBzip2, false, false, false},
               {NsisMethod::kBzip2, true, false, false}, {NsisMethod::kBzip2, false, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.method)) + (c.solid ? " solid" : "") +
                 (c.stored ? " stored" : "") + (c.storedHeader ? " stored header" : ""));
    const NsisBuilder installer{c.method, c.solid, c.stored, c.storedHeader, {png, svg}};
    const Bytes program = "MZ" + Bytes(510, '\0') + installer.Build();  // a program's stub first
    const NotingSink sink = OpenedWith(MakeNsisReader, program, kNsis);
    ASSERT_EQ(PlacedSteps(sink.streams),
              (std::vector<std::string>{Step("nsis:1", 1), Step("nsis:2", 2)}));
    EXPECT_EQ(sink.streams[0].bytes, png);
    EXPECT_EQ(sink.streams[1].bytes, svg);
    EXPECT_TRUE(sink.unread.empty());
    EXPECT_TRUE(sink.notOpened.empty());
  }
}

// A deflated file whose first byte is the one LZMA's properties begin with: the installer's
// method is known by its header, not by each block.
TEST(Nsis, DecodesEveryBlockByTheMethodOfTheHeader) {
  // Letters with a copy of `length` earlier bytes every 20: deflate's first byte (its block type
  // and its count of length codes) varies with the length of the copies.
  const auto letters = [](std::size_t length) {
    Bytes data;
    std::uint32_t state = 12345;
    while (data.size() < 2000) {
      state = state * 1103515245u + 12345u;
      if (data.size() > 100 && data.size() % 20 == 0)
        data += data.substr((state >> 8) % (data.size() - length), length);
      else
        data += static_cast<char>('a' + (state >> 24) % 26);
    }
    return data.substr(0, 2000);
  };
  std::size_t length = 3;
  while (length < 60 && static_cast<std::uint8_t>(RawDeflated(letters(length))[0]) != 0x5D)
    ++length;
  ASSERT_LT(length, 60u) << "no deflated file begins with 5D";
  const Bytes file = letters(length);
  const NotingSink sink = OpenedWith(
      MakeNsisReader, NsisBuilder{NsisMethod::kZlib, false, false, false, {file}}.Build(), kNsis);
  ASSERT_EQ(Steps(sink.streams), (std::vector<std::string>{"nsis:1"}));
  EXPECT_EQ(sink.streams[0].bytes, file);
  EXPECT_TRUE(sink.unread.empty());
}

// A block first decoded with a small dictionary (16 times its size) whose match reaches further
// back: decoded again with the dictionary its properties ask for.
TEST(Nsis, DecodesAMatchFurtherBackThanTheFirstDictionaryReaches) {
  const Bytes noise = Noise(50000);
  const Bytes file = noise + Bytes(4 << 20, '\0') + noise;
  for (const bool solid : {false, true}) {
    const Bytes installer = NsisBuilder{NsisMethod::kLzma, solid, false, false, {file}}.Build();
    ASSERT_LT(16 * installer.size(), 4u << 20) << "the first dictionary reaches the match";
    const NotingSink sink = OpenedWith(MakeNsisReader, installer, kNsis);
    ASSERT_EQ(Steps(sink.streams), (std::vector<std::string>{"nsis:1"}));
    EXPECT_TRUE(sink.streams[0].bytes == file);
    EXPECT_TRUE(sink.unread.empty());
  }
}

TEST(Nsis, GivesWhatCameBeforeWhereTheDataIsCutShortAndSaysWhyItEnded) {
  const Bytes first = Noise(20000), second = Noise(50000);
  for (const NsisMethod method : {NsisMethod::kZlib, NsisMethod::kLzma, NsisMethod::kBzip2}) {
    for (const bool solid : {false, true}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(method)) + (solid ? " solid" : ""));
      // bzip2 gives nothing of a block cut short: blocks of 30,000 bytes, so that a solid one's
      // header and first file are whole before it.
      const Bytes installer =
          NsisBuilder{method, solid, false, false, {first, second}, Bytes(300, '\x11'), 30000}
              .Build();
      const NotingSink cut =
          OpenedWith(MakeNsisReader, installer.substr(0, installer.size() - 2000), kNsis);
      ASSERT_GE(cut.streams.size(), 1u);
      EXPECT_EQ(cut.streams[0].bytes, first);
      if (cut.streams.size() == 2) {
        EXPECT_EQ(cut.streams[1].bytes, second.substr(0, cut.streams[1].bytes.size()));
      }
      EXPECT_EQ(cut.unread, (std::multiset<Unread>{Unread::kBroken}));
      // Allowed less than the first file: its first part, and the stream said cut.
      const NotingSink allowed = OpenedWith(MakeNsisReader, installer, kNsis, 10000);
      EXPECT_LE(allowed.decoded, 10000u);
      EXPECT_EQ(allowed.unread.count(Unread::kBroken), 0u);
      EXPECT_GE(
          allowed.unread.count(Unread::kStreamCut) + allowed.unread.count(Unread::kBudgetSpent),
          1u);
    }
  }
}

// Stored files (SetCompress off) handed over no further than a decoded one would be.
TEST(Nsis, HandsOverAStoredFileWithinTheAllowance) {
  const Bytes file = Noise(20000);
  const Bytes installer = NsisBuilder{NsisMethod::kZlib, false, true, true, {file}}.Build();
  const NotingSink sink = OpenedWith(MakeNsisReader, installer, kNsis, 10000);
  ASSERT_EQ(Steps(sink.streams), (std::vector<std::string>{"nsis:1"}));
  EXPECT_TRUE(sink.streams[0].bytes == file.substr(0, 10000));
  EXPECT_EQ(sink.unread, (std::multiset<Unread>{Unread::kStreamCut}));
}

TEST(Nsis, EndsABombOfEachMethodWithinTheAllowance) {
  const Bytes zeros(64 << 20, '\0');
  for (const NsisMethod method : {NsisMethod::kZlib, NsisMethod::kLzma, NsisMethod::kBzip2}) {
    for (const bool solid : {false, true}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(method)) + (solid ? " solid" : ""));
      const Bytes bomb = NsisBuilder{method, solid, false, false, {zeros}}.Build();
      ASSERT_LT(bomb.size(), 100000u);
      const NotingSink sink = OpenedWith(MakeNsisReader, bomb, kNsis, 1 << 20);
      EXPECT_LE(sink.decoded, 1u << 20);
      EXPECT_EQ(sink.unread, (std::multiset<Unread>{Unread::kStreamCut}));
      // Allowed less than its header: nothing decoded, and said.
      const NotingSink none = OpenedWith(MakeNsisReader, bomb, kNsis, 299);
      EXPECT_TRUE(none.streams.empty());
      EXPECT_EQ(none.decoded, 0u);
      EXPECT_EQ(none.unread, (std::multiset<Unread>{Unread::kBudgetSpent}));
    }
  }
}

// Data whose neighbouring bytes always differ (no first runs), in blocks of 1000 bytes, the last
// spoiled or cut short in each way: the blocks before it kept, the stream said neither ended nor
// cut at the limit.
TEST(NsisBzip2, KeepsTheBlocksBeforeOneThatBreaks) {
  const Bytes data = Numbered(2500);
  const auto decoded = [](const Bytes& stream, std::size_t limit, std::vector<std::uint8_t>& out) {
    return DecodeNsisBzip2(test::View(stream), limit, out);
  };
  const Bytes whole = NsisBzip2(data, 1000);
  const std::size_t twoBlocks = NsisBzip2(data.substr(0, 2000), 1000).size();
  struct Case {
    const char* name;
    Bytes stream;
    std::size_t kept;
  } cases[] = {
      {"one table", NsisBzip2(data, 1000, Bzip2Fault::kOneTable), 2000},
      {"origin past the end", NsisBzip2(data, 1000, Bzip2Fault::kOriginPastEnd), 2000},
      {"bzip2's header", NsisBzip2(data, 1000, Bzip2Fault::kMarker), 2000},
      // The end marker and its padding take 8 to 15 bits: the second block ends in the two bytes
      // before the two-block stream's end.
      {"cut in the third", whole.substr(0, twoBlocks - 1), 2000},
      {"cut in the second", whole.substr(0, twoBlocks - 3), 1000},
      {"cut in the first", whole.substr(0, 3), 0},
      {"no end marker", whole.substr(0, whole.size() - 1) + "\x33", 2500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> out;
    const NsisBzip2Decoded got = decoded(c.stream, 1 << 20, out);
    EXPECT_FALSE(got.ended);
    EXPECT_FALSE(got.limited);
    EXPECT_EQ(out.size(), c.kept);
    EXPECT_TRUE(Bytes(out.begin(), out.end()) == data.substr(0, c.kept));
  }
  // Whole: its bytes, ended, also at a limit of exactly its size; one byte less is cut.
  std::vector<std::uint8_t> out;
  NsisBzip2Decoded got = decoded(whole, data.size(), out);
  EXPECT_TRUE(got.ended && !got.limited);
  EXPECT_TRUE(Bytes(out.begin(), out.end()) == data);
  got = decoded(whole, data.size() - 1, out);
  EXPECT_TRUE(!got.ended && got.limited);
  EXPECT_TRUE(Bytes(out.begin(), out.end()) == data.substr(0, data.size() - 1));
  EXPECT_TRUE(decoded(NsisBzip2(""), 10, out).ended);
  EXPECT_TRUE(out.empty());
}

// Runs of every length the first step has (up to 255 equal bytes, and a block's end inside one),
// over blocks of a full 900,000 bytes and smaller ones that cut the bit stream anywhere.
TEST(NsisBzip2, DecodesRunsAcrossBlocksOfEverySize) {
  Bytes data = Noise(300000);
  for (std::size_t run = 1; run < 600; ++run) data += Bytes(run, static_cast<char>(run % 3));
  for (const std::size_t blockSize :
       {std::size_t{900000 - 19}, std::size_t{4097}, std::size_t{50}}) {
    SCOPED_TRACE(blockSize);
    std::vector<std::uint8_t> out;
    const NsisBzip2Decoded got =
        DecodeNsisBzip2(test::View(NsisBzip2(data, blockSize)), 1u << 30, out);
    EXPECT_TRUE(got.ended);
    EXPECT_TRUE(Bytes(out.begin(), out.end()) == data);
  }
}

// Garbage after the byte of NSIS's bzip2 block marker: decoded as bzip2, nothing handed over.
TEST(Nsis, HandsOverNothingOfAFalseBzip2Block) {
  for (const bool solid : {false, true}) {
    Bytes installer = NsisBuilder{NsisMethod::kZlib, solid, false, false, {Numbered(1000)}}.Build();
    installer[solid ? 28 : 32] = '1';
    const NotingSink sink = OpenedWith(MakeNsisReader, installer, kNsis);
    EXPECT_TRUE(sink.streams.empty());
    EXPECT_TRUE(sink.notOpened.empty());
  }
  // No first header: a signature alone, or its lengths cut off.
  EXPECT_TRUE(OpenedWith(MakeNsisReader, Bytes(4, '\0') + kNsis, kNsis).ReportedNothing());
  EXPECT_TRUE(OpenedWith(MakeNsisReader, kNsis + Bytes(100, '\0'), kNsis).ReportedNothing());
}

}  // namespace
}  // namespace kartolov::deep
