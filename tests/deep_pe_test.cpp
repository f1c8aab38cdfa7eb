// The reader of Windows programs' resources: icon and cursor groups made .ico and .cur files,
// bitmaps made BMP files, and every kind of broken or look-alike header refused safely.

#include <gtest/gtest.h>

#include <random>

#include "container_test_support.h"
#include "deep/containers/office/dib.h"
#include "deep/containers/pe/pe.h"
#include "deep/kinds/icon.h"
#include "deep/kinds/png.h"
#include "deep_test_support.h"
#include "pe_test_support.h"

namespace kartolov::deep {
namespace {

using namespace pe_build;  // NOLINT: the builders are this test's vocabulary
using test::Bytes;
using test::Le16;
using test::Le32;
using test::View;

// What the reader reports of the program in data at `at`.
RecordingSink OpenAt(const Bytes& data, std::size_t at,
                     std::size_t allowance = std::size_t{1} << 30) {
  RecordingSink sink;
  sink.allowance = allowance;
  MakePeReader(View(data))->Open(at, sink);
  return sink;
}

// Whether every picture reported measures whole with its kind's walker.
void ExpectWhole(const RecordingSink& sink) {
  for (const RebuiltPicture& p : sink.rebuilt) {
    const std::string ext = p.ext;
    if (ext == ".bmp") continue;  // BmpFromDib measures its own
    const auto whole = ext == ".ico" ? MeasureIcon(p.bytes, 0) : MeasureCursor(p.bytes, 0);
    ASSERT_TRUE(whole) << ext;
    EXPECT_EQ(whole->length, p.bytes.size()) << ext;
  }
}

bool SameSpans(const std::vector<Span>& got, const std::vector<Span>& expected) {
  if (got.size() != expected.size()) return false;
  for (std::size_t i = 0; i < got.size(); ++i)
    if (got[i].start != expected[i].start || got[i].length != expected[i].length) return false;
  return true;
}

const Bytes kDib16 = IconDib(16, 16, 32);
const Bytes kDib32 = IconDib(32, 32, 4);
const Bytes kPng256 = Png(256, 256);

// Three icons and a group listing them with sizes that are wrong (the resources' own count).
std::vector<Resource> IconResources() {
  return {
      {{kRtIcon}, {1}, 1033, kDib16},
      {{kRtIcon}, {2}, 1033, kDib32},
      {{kRtIcon}, {3}, 1033, kPng256},
      {{kRtGroupIcon},
       {101},
       1033,
       IconGroupData({{16, 16, 32, 1, 1}, {32, 32, 4, 1, 2}, {256, 256, 32, 1, 3}})},
  };
}

TEST(PeReader, RebuildsAnIconGroupOfDibsAndAPngInPe32AndPe32Plus) {
  for (const bool plus : {false, true}) {
    SCOPED_TRACE(plus ? "PE32+" : "PE32");
    const ResourceSection rsrc = ResourceSectionOf(IconResources(), kResourceRva);
    const Bytes program = ProgramOf(rsrc.bytes, {plus});
    const RecordingSink got = OpenAt(program, 0);
    ASSERT_EQ(got.pictures.size(), 1u);
    EXPECT_EQ(got.pictures[0].step, "pe:ICON/101");
    EXPECT_EQ(got.pictures[0].place, kResourceAt + rsrc.dataAt[3]);

    const auto at = [](std::size_t offset) { return Le32(static_cast<std::uint32_t>(offset)); };
    const auto size = [](const Bytes& b) { return Le32(static_cast<std::uint32_t>(b.size())); };
    const std::size_t images = 6 + 3 * 16;
    const Bytes expected =
        Le16(0) + Le16(1) + Le16(3) +                                                  //
        Byte(16) + Byte(16) + Byte(0) + Byte(0) + Le16(1) + Le16(32) + size(kDib16) +  //
        at(images) +                                                                   //
        Byte(32) + Byte(32) + Byte(0) + Byte(0) + Le16(1) + Le16(4) + size(kDib32) +   //
        at(images + kDib16.size()) +                                                   //
        Byte(0) + Byte(0) + Byte(0) + Byte(0) + Le16(1) + Le16(32) + size(kPng256) +   //
        at(images + kDib16.size() + kDib32.size()) + kDib16 + kDib32 + kPng256;
    EXPECT_EQ(got.pictures[0].bytes, expected);

    const RebuiltPicture& icon = got.rebuilt[0];
    EXPECT_STREQ(icon.ext, ".ico");
    EXPECT_EQ(MeasureIcon(icon.bytes, 0)->length, expected.size());
    EXPECT_EQ(icon.width, 256u);
    EXPECT_EQ(icon.height, 256u);
    // Every image lies as it is in the program; the PNG frame is a whole PNG there.
    const std::vector<Span> carried = {{kResourceAt + rsrc.dataAt[0], kDib16.size()},
                                       {kResourceAt + rsrc.dataAt[1], kDib32.size()},
                                       {kResourceAt + rsrc.dataAt[2], kPng256.size()}};
    EXPECT_TRUE(SameSpans(icon.carried, carried));
    EXPECT_EQ(MeasurePng(View(program), carried[2].start)->length, kPng256.size());
    EXPECT_EQ(got.decoded, expected.size());
  }
}

TEST(PeReader, RebuildsACursorGroupWithItsHotspotsAndTheImagesOwnSizes) {
  const Bytes dib32 = IconDib(32, 32, 1), png = Png(256, 256);
  for (const bool heightWithMask : {true, false}) {
    SCOPED_TRACE(heightWithMask ? "group heights with the mask" : "without");
    const ResourceSection rsrc = ResourceSectionOf(
        {{{kRtCursor}, {5}, 1033, Hotspot(7, 9) + dib32},
         {{kRtCursor}, {6}, 1033, Hotspot(1, 255) + png},
         {{kRtGroupCursor},
          {u"ARROW"},
          1033,
          CursorGroupData({{32, 32, 1, 1, 5}, {256, 256, 32, 1, 6}}, heightWithMask)}},
        kResourceRva);
    const RecordingSink got = OpenAt(ProgramOf(rsrc.bytes), 0);
    ASSERT_EQ(got.pictures.size(), 1u);
    EXPECT_EQ(got.pictures[0].step, "pe:CURSOR/ARROW");
    EXPECT_EQ(got.pictures[0].place, kResourceAt + rsrc.dataAt[2]);
    const std::uint32_t images = 6 + 2 * 16;
    const Bytes expected = Le16(0) + Le16(2) + Le16(2) +                                    //
                           Byte(32) + Byte(32) + Byte(0) + Byte(0) + Le16(7) + Le16(9) +    //
                           Le32(static_cast<std::uint32_t>(dib32.size())) + Le32(images) +  //
                           Byte(0) + Byte(0) + Byte(0) + Byte(0) + Le16(1) + Le16(255) +    //
                           Le32(static_cast<std::uint32_t>(png.size())) +                   //
                           Le32(images + static_cast<std::uint32_t>(dib32.size())) + dib32 + png;
    EXPECT_EQ(got.pictures[0].bytes, expected);
    const RebuiltPicture& cursor = got.rebuilt[0];
    EXPECT_STREQ(cursor.ext, ".cur");
    EXPECT_EQ(MeasureCursor(cursor.bytes, 0)->length, expected.size());
    EXPECT_TRUE(SameSpans(cursor.carried, {{kResourceAt + rsrc.dataAt[0] + 4, dib32.size()},
                                           {kResourceAt + rsrc.dataAt[1] + 4, png.size()}}));
  }
}

TEST(PeReader, MakesABitmapResourceABmpFile) {
  const Bytes dib = BitmapDib(5, 3);
  const ResourceSection rsrc = ResourceSectionOf({{{kRtBitmap}, {7}, 1033, dib}}, kResourceRva);
  const RecordingSink got = OpenAt(ProgramOf(rsrc.bytes), 0);
  ASSERT_EQ(got.pictures.size(), 1u);
  EXPECT_EQ(got.pictures[0].step, "pe:BITMAP/7");
  EXPECT_EQ(got.pictures[0].place, kResourceAt + rsrc.dataAt[0]);
  EXPECT_EQ(got.pictures[0].bytes, Text(BmpFromDib(View(dib))->bytes));
  EXPECT_EQ(got.pictures[0].bytes.substr(14), dib);
  EXPECT_STREQ(got.rebuilt[0].ext, ".bmp");
  EXPECT_TRUE(got.rebuilt[0].carried.empty()) << "it gained a header";
  EXPECT_EQ(got.rebuilt[0].width, 5u);
}

TEST(PeReader, NamesStepsByIdOrByNameInUtf8) {
  struct Case {
    Key name;
    const char* step;
  } cases[] = {
      {{101}, "pe:ICON/101"},
      {{65535}, "pe:ICON/65535"},
      {{u"MAINICON"}, "pe:ICON/MAINICON"},
      {{u"\u00C9t\u00E9 \u65E5"}, "pe:ICON/\xC3\x89t\xC3\xA9 \xE6\x97\xA5"},
      {{u"\xD83D\xDE00"}, "pe:ICON/\xF0\x9F\x98\x80"},  // a surrogate pair
      {{u"a\xD800"
        u"b\xDC00"},
       "pe:ICON/a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD"},  // lone halves
  };
  for (const Case& c : cases) {
    const ResourceSection rsrc =
        ResourceSectionOf({{{kRtIcon}, {1}, 1033, kDib16},
                           {{kRtGroupIcon}, c.name, 1033, IconGroupData({{16, 16, 32, 1, 1}})}},
                          kResourceRva);
    const RecordingSink got = OpenAt(ProgramOf(rsrc.bytes), 0);
    EXPECT_EQ(Steps(got.pictures), std::vector<std::string>{c.step});
  }
}

TEST(PeReader, LeavesOutImagesTheProgramLacksAndPrefersTheGroupsLanguage) {
  const Bytes german = IconDib(16, 16, 8), english = kDib16;
  const ResourceSection rsrc = ResourceSectionOf(
      {{{kRtIcon}, {1}, 1033, english},
       {{kRtIcon}, {1}, 1031, german},
       {{kRtIcon}, {2}, 1031, kDib32},
       // 9 is no icon of the program; 2 is in German only.
       {{kRtGroupIcon}, {10}, 1031, IconGroupData({{16, 16, 8, 1, 1}, {16, 16, 8, 1, 9}})},
       {{kRtGroupIcon}, {11}, 1033, IconGroupData({{16, 16, 32, 1, 1}, {32, 32, 4, 1, 2}})},
       {{kRtGroupIcon}, {12}, 2052, IconGroupData({{16, 16, 32, 1, 1}})},
       {{kRtGroupIcon}, {13}, 1033, IconGroupData({{16, 16, 32, 1, 9}, {16, 16, 32, 1, 8}})}},
      kResourceRva);
  const RecordingSink got = OpenAt(ProgramOf(rsrc.bytes), 0);
  ExpectWhole(got);
  EXPECT_EQ(Steps(got.pictures),
            (std::vector<std::string>{"pe:ICON/10", "pe:ICON/11", "pe:ICON/12"}))
      << "a group of none of the program's images is nothing";
  ASSERT_EQ(got.rebuilt.size(), 3u);
  const auto images = [&](std::size_t i) {
    return got.pictures[i].bytes.substr(6 + 16 * got.rebuilt[i].carried.size());
  };
  EXPECT_EQ(images(0), german) << "9 left out";
  EXPECT_EQ(images(1), english + kDib32) << "2 taken in the language the program has";
  EXPECT_EQ(images(2), english) << "no icon in 2052: the first language";
}

TEST(PeReader, OpensAProgramAfterJunkWithPlacesInTheWholeData) {
  Bytes junk = "MZ" + Bytes(998, 'j') + "MZ!";  // look-alikes before it
  const ResourceSection rsrc = ResourceSectionOf(IconResources(), kResourceRva);
  const Bytes data = junk + ProgramOf(rsrc.bytes) + "MZ" + Bytes(100, '\0');
  const auto reader = MakePeReader(View(data));
  RecordingSink sink;
  reader->Open(0, sink);
  reader->Open(1000, sink);
  EXPECT_TRUE(sink.ReportedNothing()) << "the look-alikes";
  reader->Open(junk.size(), sink);
  reader->Open(data.size() - 102, sink);  // an MZ whose e_lfanew is 0
  ASSERT_EQ(sink.pictures.size(), 1u);
  EXPECT_EQ(sink.pictures[0].place, junk.size() + kResourceAt + rsrc.dataAt[3]);
  EXPECT_EQ(sink.rebuilt[0].carried[2].start, junk.size() + kResourceAt + rsrc.dataAt[2]);
}

TEST(PeReader, ReportsAProgramOnceHoweverManyTimesItIsOpened) {
  const ResourceSection rsrc = ResourceSectionOf(IconResources(), kResourceRva);
  Bytes program = ProgramOf(rsrc.bytes);
  // A second "MZ" whose e_lfanew leads to the same PE header.
  program.replace(0x40, 2, "MZ");
  program.replace(0x40 + 0x3C, 4, Le32(kPeHeaderAt - 0x40));
  const auto reader = MakePeReader(View(program));
  RecordingSink sink;
  reader->Open(0, sink);
  ASSERT_EQ(sink.pictures.size(), 1u);
  reader->Open(0, sink);
  reader->Open(0x40, sink);
  EXPECT_EQ(sink.pictures.size(), 1u);
}

TEST(PeReader, RefusesLookAlikesOfEveryKind) {
  const Bytes good = ProgramOf(ResourceSectionOf(IconResources(), kResourceRva).bytes);
  const std::size_t optional = kPeHeaderAt + 24;
  struct Case {
    const char* name;
    Bytes data;
  } cases[] = {
      {"e_lfanew at 64 KiB", Patched(good, 0x3C, Le32(0x10000))},
      {"e_lfanew past the end", Patched(good, 0x3C, Le32(0xFFF0))},
      {"no PE magic", Patched(good, kPeHeaderAt, "PF")},
      {"optional header of ROM magic", Patched(good, optional, Le16(0x107))},
      {"97 sections", Patched(good, kPeHeaderAt + 6, Le16(97))},
      {"optional header shorter than its directories", Patched(good, kPeHeaderAt + 20, Le16(90))},
      {"cut in the DOS header", good.substr(0, 0x3E)},
      {"cut in the PE header", good.substr(0, kPeHeaderAt + 10)},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(OpenAt(c.data, 0).ReportedNothing()) << c.name;
  }
}

TEST(PeReader, RefusesEveryMzOfRandomData) {
  std::mt19937 random(20261222);
  Bytes data(1 << 20, '\0');
  for (char& c : data) c = static_cast<char>(random() % 4 == 0 ? "MZPE"[random() % 4] : random());
  const auto reader = MakePeReader(View(data));
  RecordingSink sink;
  std::size_t candidates = 0;
  for (std::size_t at = data.find("MZ"); at != Bytes::npos; at = data.find("MZ", at + 1)) {
    ++candidates;
    reader->Open(at, sink);
  }
  EXPECT_GT(candidates, 1000u);
  EXPECT_TRUE(sink.ReportedNothing());
}

TEST(PeReader, ReportsNothingOfAProgramWithoutResources) {
  const Bytes rsrc = ResourceSectionOf(IconResources(), kResourceRva).bytes;
  const std::size_t tableEntry = kPeHeaderAt + 24 + 96 + 16;  // PE32's resource directory entry
  struct Case {
    const char* name;
    Bytes data;
  } cases[] = {
      {"no resource table", Patched(ProgramOf(rsrc), tableEntry, Le32(0))},
      {"two data directories only", Patched(ProgramOf(rsrc), kPeHeaderAt + 24 + 92, Le32(2))},
      {"the table outside every section", ProgramOf(rsrc, {false, 0x9000})},
      {"the table past the code section's raw bytes", ProgramOf(rsrc, {false, 0x1200})},
      {"no sections", Patched(ProgramOf(rsrc), kPeHeaderAt + 6, Le16(0))},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(OpenAt(c.data, 0).ReportedNothing()) << c.name;
  }
}

TEST(PeReader, TakesNoDataFromOutsideTheSections) {
  ResourceSection rsrc = ResourceSectionOf(IconResources(), kResourceRva);
  // Data entries of the three icons: the tree's directories, then one entry per resource.
  const std::size_t entries = rsrc.bytes.find(
      DataEntry(kResourceRva + rsrc.dataAt[0], static_cast<std::uint32_t>(kDib16.size())));
  ASSERT_NE(entries, Bytes::npos);
  const std::uint32_t sectionEnd = kResourceRva + 0x200 * ((rsrc.bytes.size() + 0x1FF) / 0x200);
  Bytes data = rsrc.bytes;
  data.replace(entries, 8, Le32(0x9000) + Le32(100));              // no section
  data.replace(entries + 16, 8, Le32(sectionEnd - 8) + Le32(40));  // across its end
  const RecordingSink got = OpenAt(ProgramOf(data), 0);
  ASSERT_EQ(got.rebuilt.size(), 1u);
  EXPECT_EQ(got.pictures[0].bytes.substr(6 + 16), kPng256) << "only the PNG is left";
}

TEST(PeReader, CutsLoopsAndSharedDirectoriesInTheTree) {
  // root@0: bitmaps -> 32, groups -> 0 (itself); 32: 7 -> 64, 8 -> 0 (back to the root);
  // 64: 1033 -> the data entry at 96, 1034 -> 64 (a fourth level, itself).
  const Bytes dib = BitmapDib(2, 2);
  const Bytes tree = Directory({{kRtBitmap, kSubdirectory | 32}, {kRtGroupIcon, kSubdirectory}}) +
                     Directory({{7, kSubdirectory | 64}, {8, kSubdirectory}}) +
                     Directory({{1033, 96}, {1034, kSubdirectory | 64}}) +
                     DataEntry(kResourceRva + 112, static_cast<std::uint32_t>(dib.size())) + dib;
  const RecordingSink got = OpenAt(ProgramOf(tree), 0);
  EXPECT_EQ(Steps(got.pictures), std::vector<std::string>{"pe:BITMAP/7"});

  // Two types sharing one name directory: it is walked once, for the first.
  const Bytes shared =
      Directory({{kRtBitmap, kSubdirectory | 32}, {kRtRcdata, kSubdirectory | 32}}) +
      Directory({{7, kSubdirectory | 56}}) + Directory({{1033, 80}}) +
      DataEntry(kResourceRva + 96, static_cast<std::uint32_t>(dib.size())) + dib;
  EXPECT_EQ(Steps(OpenAt(ProgramOf(shared), 0).pictures), std::vector<std::string>{"pe:BITMAP/7"});

  // Many languages naming one data entry: its picture is made once.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> languages;
  for (std::uint32_t i = 0; i < 50; ++i) languages.emplace_back(i, 64 + 8 * 50);
  const Bytes many =
      Directory({{kRtBitmap, kSubdirectory | 24}}) + Directory({{7, kSubdirectory | 48}}) +
      Directory(languages) +
      DataEntry(kResourceRva + 64 + 8 * 50 + 16, static_cast<std::uint32_t>(dib.size())) + dib;
  EXPECT_EQ(OpenAt(ProgramOf(many), 0).pictures.size(), 1u);
}

TEST(PeReader, WalksASharedDirectoryOnceSoTheNextProgramIsStillRead) {
  // 300 names all leading to one directory of 300 languages: 90000 paths through 601 entries.
  // Walked path by path, they would spend what the reader may read of the whole data.
  const Bytes dib = BitmapDib(2, 2);
  constexpr std::uint32_t kNamesAt = 24, kLanguagesAt = kNamesAt + 16 + 8 * 300,
                          kEntryAt = kLanguagesAt + 16 + 8 * 300;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> names, languages;
  for (std::uint32_t i = 0; i < 300; ++i) {
    names.emplace_back(i, kSubdirectory | kLanguagesAt);
    languages.emplace_back(i, kEntryAt);
  }
  const Bytes shared =
      Directory({{kRtBitmap, kSubdirectory | kNamesAt}}) + Directory(names) + Directory(languages) +
      DataEntry(kResourceRva + kEntryAt + 16, static_cast<std::uint32_t>(dib.size())) + dib;
  const Bytes first = ProgramOf(shared);
  const Bytes data = first + ProgramOf(ResourceSectionOf(IconResources(), kResourceRva).bytes);
  const auto reader = MakePeReader(View(data));
  RecordingSink sink;
  reader->Open(0, sink);
  reader->Open(first.size(), sink);
  EXPECT_EQ(Steps(sink.pictures), (std::vector<std::string>{"pe:BITMAP/0", "pe:ICON/101"}));
}

TEST(PeReader, EndsADirectoryAtAnEntryOutOfPlace) {
  const Bytes dib = BitmapDib(2, 2);
  const auto size = static_cast<std::uint32_t>(dib.size());
  // Names 7, then the second key, then 8, each with a bitmap of its own.
  const auto tree = [&](std::uint32_t secondKey) {
    return Directory({{kRtBitmap, kSubdirectory | 24}}) +
           Directory({{7, kSubdirectory | 64},
                      {secondKey, kSubdirectory | 88},
                      {8, kSubdirectory | 112}}) +
           Directory({{1033, 136}}) + Directory({{1033, 152}}) + Directory({{1033, 168}}) +
           DataEntry(kResourceRva + 184, size) + DataEntry(kResourceRva + 184 + size, size) +
           DataEntry(kResourceRva + 184 + 2 * size, size) + dib + dib + dib;
  };
  EXPECT_EQ(Steps(OpenAt(ProgramOf(tree(9)), 0).pictures),
            (std::vector<std::string>{"pe:BITMAP/7", "pe:BITMAP/9", "pe:BITMAP/8"}));
  EXPECT_EQ(Steps(OpenAt(ProgramOf(tree(0x10009)), 0).pictures),
            std::vector<std::string>{"pe:BITMAP/7"})
      << "no 16-bit id: what follows is no directory";
  // A root saying its one entry is named, whose key is an id.
  const RecordingSink got = OpenAt(ProgramOf(Patched(tree(9), 12, Le16(1) + Le16(0))), 0);
  EXPECT_TRUE(got.pictures.empty());
}

TEST(PeReader, EndsTheWalkWhereTheTreeEnds) {
  // A root claiming twice 65535 entries in a section far shorter.
  const Bytes tree = Directory({}) + Bytes(16, '\0');
  const Bytes claims = Patched(tree, 12, Le16(0xFFFF) + Le16(0xFFFF));
  EXPECT_TRUE(OpenAt(ProgramOf(claims), 0).ReportedNothing());
}

TEST(PeReader, GivesWhatIsWholeOfAProgramCutAnywhere) {
  const ResourceSection rsrc = ResourceSectionOf({IconResources()[0],
                                                  IconResources()[1],
                                                  IconResources()[2],
                                                  IconResources()[3],
                                                  {{kRtBitmap}, {7}, 1033, BitmapDib(3, 3)}},
                                                 kResourceRva);
  const Bytes program = ProgramOf(rsrc.bytes);
  std::size_t lastCount = 0;
  for (std::size_t size = 0x3E; size <= program.size(); ++size) {
    const RecordingSink got = OpenAt(program.substr(0, size), 0);
    ExpectWhole(got);
    EXPECT_GE(got.pictures.size(), lastCount) << size;
    lastCount = got.pictures.size();
    if (size >= kResourceAt + rsrc.dataAt[4] + BitmapDib(3, 3).size()) {
      EXPECT_EQ(lastCount, 2u) << size;
    }
    if (size < kResourceAt + rsrc.dataAt[3] + IconResources()[3].data.size()) {
      EXPECT_EQ(lastCount, 0u) << size;
    }
  }
  EXPECT_EQ(lastCount, 2u);
}

TEST(PeReader, MakesNothingPastTheAllowance) {
  const Bytes program = ProgramOf(ResourceSectionOf(IconResources(), kResourceRva).bytes);
  const RecordingSink spent = OpenAt(program, 0, 0);
  EXPECT_TRUE(spent.pictures.empty());
  EXPECT_EQ(spent.unread.count(Unread::kBudgetSpent), 1u);
  const RecordingSink small =
      OpenAt(program, 0, 6 + 3 * 16 + kDib16.size() + kDib32.size() + kPng256.size());
  EXPECT_EQ(small.pictures.size(), 1u) << "an allowance of exactly the icon's size";
}

}  // namespace
}  // namespace kartolov::deep
