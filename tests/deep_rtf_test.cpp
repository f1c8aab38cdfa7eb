// The RTF reader: each picture type of a \pict group made a picture or a stream, its data in
// hex or \bin; groups, escapes and \bin bytes walked as RTF has them; the placeable header a
// metafile gets; broken, cut and hostile documents.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "container_test_support.h"
#include "deep/containers/text/rtf.h"
#include "deep/kinds/bmp.h"
#include "deep/kinds/wmf.h"
#include "text_container_support.h"

namespace kartolov::deep {
namespace {

using namespace text_test;
using test::View;

// What the reader reported for the data, opened at every "{\rtf" in order with one sink.
RecordingSink Opened(const Bytes& data, std::size_t allowance = std::size_t{1} << 30) {
  RecordingSink sink;
  sink.allowance = allowance;
  OpenAtEverySignature(*MakeRtfReader(View(data)), data, "{\\rtf", sink);
  return sink;
}

Bytes Document(const Bytes& body) { return "{\\rtf1\\ansi\\deff0 " + body + "}"; }
Bytes Pict(const Bytes& words, const Bytes& data) {
  return "{\\pict" + words + "\r\n" + data + "}";
}

// \binN and the N bytes.
Bytes Bin(const Bytes& bytes) {
  return Bytes("\\bin") + std::to_string(bytes.size()) + " " + bytes;
}

// The placeable header RTF's metafiles get, its checksum worked out by hand: the XOR of the key's
// two words, the right and bottom bounds and 1440; the other words are 0.
Bytes Placeable(std::uint16_t right, std::uint16_t bottom) {
  const auto checksum = static_cast<std::uint16_t>(0xCDD7 ^ 0x9AC6 ^ right ^ bottom ^ 1440);
  return "\xD7\xCD\xC6\x9A"s + Le16(0) + Le16(0) + Le16(0) + Le16(right) + Le16(bottom) +
         Le16(1440) + Le32(0) + Le16(checksum);
}

TEST(RtfReader, MakesEachPictureTypeAPictureOrAStream) {
  const Bytes junk = "\0\0junk after the picture"s;
  const Bytes dib = Dib();
  struct Case {
    const char* name;
    Bytes words;
    Bytes data;
    const char* ext;  // the picture made, or nullptr: a stream when `expected` is not empty
    Bytes expected;
    std::uint32_t width = 0;
  } cases[] = {
      {"png", "\\pngblip\\picw3\\pich2\\picwgoal45\\pichgoal30", Png(3, 2) + junk, ".png",
       Png(3, 2), 3},
      {"jpeg", "\\jpegblip\\picw5\\pich4", Jpeg(5, 4) + junk, ".jpg", Jpeg(5, 4), 5},
      {"emf", "\\emfblip\\picw99\\pich49", Emf() + junk, ".emf", Emf()},
      {"wmf", "\\wmetafile8\\picw2540\\pich1270\\picwgoal1440\\pichgoal720", StandardWmf(), ".wmf",
       Placeable(1440, 720) + StandardWmf()},
      {"wmf that kept its placeable header", "\\wmetafile8", Placeable(100, 50) + StandardWmf(),
       ".wmf", Placeable(100, 50) + StandardWmf()},
      {"dib", "\\dibitmap0\\picw2\\pich2", dib + junk, ".bmp",
       "BM" + Le32(14 + 56) + Le32(0) + Le32(54) + dib, 2},
      {"device-dependent bitmap", "\\wbitmap0\\picw2\\pich2\\wbmbitspixel24", dib, nullptr, ""},
      {"QuickDraw", "\\macpict\\picw2\\pich2", "QuickDraw picture", nullptr, "QuickDraw picture"},
      {"OS/2 metafile", "\\pmmetafile3", "OS/2 metafile", nullptr, "OS/2 metafile"},
      {"no type named", "\\picw2\\pich2", "unnamed", nullptr, "unnamed"},
  };
  for (const Case& c : cases) {
    const Bytes rtf = Document("{\\*\\shppict" + Pict(c.words, Hex(c.data)) + "}");
    const std::string where = Step("rtf:pict 1", rtf.find("{\\pict"));
    const RecordingSink sink = Opened(rtf);
    EXPECT_TRUE(sink.unread.empty()) << c.name;
    if (c.ext) {
      ASSERT_EQ(PlacedSteps(sink.pictures), std::vector<std::string>{where}) << c.name;
      EXPECT_EQ(sink.pictures[0].bytes, c.expected) << c.name;
      EXPECT_STREQ(sink.rebuilt[0].ext, c.ext) << c.name;
      EXPECT_EQ(sink.rebuilt[0].width, c.width) << c.name;
      EXPECT_TRUE(sink.rebuilt[0].carried.empty()) << c.name << ": decoded, nothing carried";
      EXPECT_TRUE(sink.streams.empty()) << c.name;
    } else {
      EXPECT_TRUE(sink.pictures.empty()) << c.name;
      const auto expected =
          c.expected.empty() ? std::vector<std::string>{} : std::vector<std::string>{where};
      ASSERT_EQ(PlacedSteps(sink.streams), expected) << c.name;
      if (!expected.empty()) {
        EXPECT_EQ(sink.streams[0].bytes, c.expected) << c.name;
      }
    }
  }
}

TEST(RtfReader, GivesMetafilesAPlaceableHeaderFromTheGoalsOrTheExtent) {
  const Bytes wmf = StandardWmf();
  struct Case {
    Bytes words;
    std::uint16_t right, bottom;
  } cases[] = {
      {"\\picw2540\\pich1270\\picwgoal1000\\pichgoal500", 1000, 500},  // the goals, in twips
      {"\\picw2540\\pich1270", 1440, 720},  // hundredths of a millimetre: 1 inch by half of one
      {"\\picw100\\pich1", 57, 1},          // rounded to the nearest twip
      {"", 0, 0},                           // no size at all
      {"\\picwgoal99999\\pichgoal-5\\pich2540", 0x7FFF, 1440},  // too wide; a goal below 0
  };
  for (const Case& c : cases) {
    const RecordingSink sink = Opened(Document(Pict("\\wmetafile8" + c.words, Hex(wmf, 0))));
    ASSERT_EQ(sink.pictures.size(), 1u) << c.words;
    const Bytes& bytes = sink.pictures[0].bytes;
    EXPECT_EQ(bytes.substr(0, 22), Placeable(c.right, c.bottom)) << c.words;
    EXPECT_EQ(bytes.substr(22), wmf) << c.words;
    std::uint16_t sum = 0;
    for (std::size_t i = 0; i < 20; i += 2)
      sum ^= static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[i]) |
                                        static_cast<std::uint8_t>(bytes[i + 1]) << 8);
    EXPECT_EQ(Le16(sum), bytes.substr(20, 2)) << c.words;
    const auto measured = MeasureWmf(sink.rebuilt[0].bytes, 0);
    ASSERT_TRUE(measured) << c.words;
    EXPECT_EQ(measured->length, bytes.size()) << c.words;
  }
  const RecordingSink cut = Opened(Document(Pict("\\wmetafile8", Hex(wmf.substr(1)))));
  EXPECT_TRUE(cut.pictures.empty());
  EXPECT_EQ(cut.unread, std::multiset<Unread>{Unread::kBroken}) << "no whole metafile";
}

TEST(RtfReader, TakesBinBytesAsDataAndSkipsThemElsewhere) {
  const Bytes png = Png(3, 2), wmf = StandardWmf();
  // A PNG lies in the data as it is: the pass over the data finds it.
  RecordingSink sink = Opened(Document(Pict("\\pngblip", Bin(png))));
  EXPECT_TRUE(sink.pictures.empty());
  EXPECT_TRUE(sink.streams.empty());
  // A metafile is rebuilt, and carries the bytes it holds from the data.
  const Bytes rtf = Document(Pict("\\wmetafile8\\picwgoal100\\pichgoal50", Bin(wmf)));
  sink = Opened(rtf);
  ASSERT_EQ(sink.pictures.size(), 1u);
  EXPECT_EQ(sink.pictures[0].bytes, Placeable(100, 50) + wmf);
  ASSERT_EQ(sink.rebuilt[0].carried.size(), 1u);
  EXPECT_EQ(sink.rebuilt[0].carried[0].start, rtf.find(wmf));
  EXPECT_EQ(sink.rebuilt[0].carried[0].length, wmf.size());
  // Hex and \bin in one group: decoded, so handed over.
  sink = Opened(Document(Pict("\\macpict", "6162" + Bin("cd") + "65")));
  ASSERT_EQ(sink.streams.size(), 1u);
  EXPECT_EQ(sink.streams[0].bytes, "abcde");
  // \bin bytes elsewhere are skipped whatever they hold: braces, and a picture's text.
  const Bytes hidden = Bin("}}}{\\pict\\pngblip " + Hex(png) + "}");
  const Bytes skipped = Document("{\\*\\junk" + hidden + "}" + Pict("\\macpict", "6162"));
  sink = Opened(skipped);
  EXPECT_TRUE(sink.pictures.empty());
  EXPECT_EQ(PlacedSteps(sink.streams),
            std::vector<std::string>{Step("rtf:pict 1", skipped.rfind("{\\pict"))});
}

TEST(RtfReader, WalksNestedGroupsEscapesAndObjects) {
  const Bytes png = Png(3, 2), wmf = StandardWmf(), jpeg = Jpeg(5, 4);
  const Bytes package = "\x01\x05\0\0\x02\0\0\0OLE1 package bytes"s;
  const Bytes rtf = Document(
      "Text \\{ no group \\} and \\\\pict no word, caf\\'e9\\par\r\n"
      "{\\*\\shppict" +
      Pict("{\\*\\picprop{\\sp{\\sn fillColor}{\\sv 255}}}\\picscalex100"
           "{\\*\\blipuid 0123456789abcdef}\\pngblip\\picw3\\pich2",
           Hex(png)) +
      "}{\\nonshppict" + Pict("\\wmetafile8\\picwgoal45\\pichgoal30", Hex(wmf, 128)) + "}" +
      "{\\object\\objemb{\\*\\objclass Package}\\objw100{\\*\\objdata\r\n" + Hex(package) +
      "}{\\result" + Pict("\\jpegblip", Hex(jpeg, 0)) + "}}");
  const RecordingSink sink = Opened(rtf);
  std::vector<std::string> expected;
  std::size_t at = 0;
  for (int n = 1; n <= 3; ++n) {
    at = rtf.find("{\\pict", at + 1);
    expected.push_back(Step(Bytes("rtf:pict ") + std::to_string(n), at));
  }
  EXPECT_EQ(PlacedSteps(sink.pictures), expected);
  ASSERT_EQ(sink.pictures.size(), 3u);
  EXPECT_EQ(sink.pictures[0].bytes, png) << "the blip's id is no part of its data";
  EXPECT_EQ(sink.pictures[1].bytes, Placeable(45, 30) + wmf);
  EXPECT_EQ(sink.pictures[2].bytes, jpeg);
  EXPECT_EQ(PlacedSteps(sink.streams),
            std::vector<std::string>{Step("rtf:object 1", rtf.find("{\\*\\objdata"))});
  ASSERT_EQ(sink.streams.size(), 1u);
  EXPECT_EQ(sink.streams[0].bytes, package);
  EXPECT_TRUE(sink.unread.empty());
  EXPECT_EQ(sink.decoded, png.size() + wmf.size() + jpeg.size() + package.size());
}

TEST(RtfReader, NumbersEveryPictGroupAndOpensOneDocumentOnce) {
  const Bytes inner = Document(Pict("\\pngblip", Hex(Png(3, 2))));
  const Bytes rtf = Document(Pict("\\wbitmap0", Hex(Dib())) + inner);
  const auto reader = MakeRtfReader(View(rtf));
  RecordingSink outer, again;
  reader->Open(0, outer);
  EXPECT_EQ(PlacedSteps(outer.pictures),
            std::vector<std::string>{Step("rtf:pict 2", rtf.rfind("{\\pict"))});
  reader->Open(rtf.find("{\\rtf", 1), again);
  EXPECT_TRUE(again.ReportedNothing()) << "walked with the outer one";
  reader->Open(1, again);
  EXPECT_TRUE(again.ReportedNothing()) << "no signature there";
}

TEST(RtfReader, SaysWhereHexBreaksAndKeepsWhatCameBefore) {
  const Bytes png = Png(3, 2), hex = Hex(png, 0);
  const std::size_t half = hex.size() / 2;
  struct Case {
    const char* name;
    Bytes words;
    Bytes data;
    std::size_t pictures;
    Bytes stream;
    bool broken = true;
  } cases[] = {
      {"junk after a whole picture", "\\pngblip", hex + " zz 00", 1, ""},
      {"a stray character inside", "\\pngblip", hex.substr(0, half) + ";" + hex.substr(half), 0,
       ""},
      {"an escaped brace inside", "\\pngblip", hex.substr(0, half) + "\\}" + hex.substr(half), 0,
       ""},
      {"an escaped character inside", "\\macpict", "6162\\'e96364", 0, "ab"},
      {"an odd digit at the end", "\\macpict", "61626", 0, "ab", false},
  };
  for (const Case& c : cases) {
    const RecordingSink sink = Opened(Document(Pict(c.words, c.data)));
    EXPECT_EQ(sink.pictures.size(), c.pictures) << c.name;
    if (c.pictures) {
      EXPECT_EQ(sink.pictures[0].bytes, png) << c.name;
    }
    EXPECT_EQ(sink.streams.empty() ? "" : sink.streams[0].bytes, c.stream) << c.name;
    EXPECT_EQ(sink.unread.count(Unread::kBroken), c.broken ? 1u : 0u) << c.name;
  }
}

TEST(RtfReader, HandlesDocumentsCutShortAndStreamsCutAtTheAllowance) {
  const Bytes png = Png(3, 2), hex = Hex(png);
  const Bytes rtf = Document(Pict("\\pngblip", hex));
  const std::size_t hexAt = rtf.find(hex);
  RecordingSink sink = Opened(rtf.substr(0, hexAt + hex.size() / 2));
  EXPECT_TRUE(sink.pictures.empty()) << "cut inside the hex";
  EXPECT_EQ(sink.unread, std::multiset<Unread>{Unread::kBroken});
  sink = Opened(rtf.substr(0, hexAt + hex.size()));
  EXPECT_EQ(sink.pictures.size(), 1u) << "cut after the hex, before the braces close";
  sink = Opened(Document("{\\*\\junk\\bin1000 abc"));
  EXPECT_TRUE(sink.pictures.empty() && sink.streams.empty()) << "\\bin past the end";

  sink = Opened(rtf, png.size() - 1);
  EXPECT_TRUE(sink.pictures.empty());
  EXPECT_EQ(sink.unread, std::multiset<Unread>{Unread::kStreamCut});
  EXPECT_EQ(sink.decoded, png.size() - 1);
  sink = Opened(rtf, 0);
  EXPECT_EQ(sink.unread, std::multiset<Unread>{Unread::kBudgetSpent});
  EXPECT_EQ(sink.decoded, 0u);
  sink = Opened(Document(Pict("\\macpict", "6162636465")), 3);
  ASSERT_EQ(sink.streams.size(), 1u);
  EXPECT_EQ(sink.streams[0].bytes, "abc") << "the first part of a stream cut";
  EXPECT_EQ(sink.unread, std::multiset<Unread>{Unread::kStreamCut});
}

TEST(RtfReader, GivesUpGroupsNestedAMillionDeepInOnePass) {
  const Bytes png = Png(3, 2);
  RecordingSink sink =
      Opened(Document(Pict("\\pngblip", Hex(png)) + Bytes(1000000, '{') + Pict("\\macpict", "61")));
  EXPECT_EQ(sink.pictures.size(), 1u) << "what came before";
  EXPECT_TRUE(sink.streams.empty()) << "nothing past the bound";
  EXPECT_EQ(sink.unread, std::multiset<Unread>{Unread::kBroken});

  // A document in a document a hundred thousand times: each candidate walked past the ones
  // before is walked anew, so every byte is walked once and the picture found once.
  Bytes nested;
  for (int i = 0; i < 100000; ++i) nested += "{\\rtf1";
  nested += Pict("\\pngblip", Hex(png)) + Bytes(100000, '}');
  sink = Opened(nested);
  EXPECT_EQ(sink.pictures.size(), 1u);
}

// Deep mode over a document with a metafile in \bin, whose standard metafile the walk finds
// in the data too, and one PNG twice, in \bin and in hex: the rebuilt metafile carries the one
// found, and the same PNG is written once.
TEST(RtfReader, LeavesDeepModeOneFileOfEachPicture) {
  const Bytes png = Png(3, 2), wmf = StandardWmf();
  const Bytes rtf = Document(Pict("\\wmetafile8\\picwgoal100\\pichgoal50", Bin(wmf)) +
                             Pict("\\pngblip", Bin(png)) + Pict("\\pngblip", Hex(png)));
  std::string notes;
  EXPECT_EQ(WrittenByDeepMode(rtf, &notes),
            (std::map<std::string, Bytes>{{"Pic001.png", png},
                                          {"Pic002.wmf", Placeable(100, 50) + wmf}}));
  EXPECT_EQ(notes, "");
}

}  // namespace
}  // namespace kartolov::deep
