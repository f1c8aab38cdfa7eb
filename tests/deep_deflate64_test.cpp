// Deep mode's Deflate64 decoder on streams written bit by bit: each kind of block, the codes
// where Deflate64 differs from deflate, and how it ends on a cut, a break and a bomb.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "deep/containers/archive/deflate64.h"
#include "deflate64_support.h"
#include "test_support.h"

namespace kartolov::deep {
namespace {

using test::Bytes;
using test::Deflate64Writer;

Bytes Noise(std::size_t size, unsigned seed) {
  Bytes out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    seed = seed * 1103515245u + 12345u;
    out[i] = static_cast<char>(seed >> 16);
  }
  return out;
}

// What a match copies, byte by byte (a run where it overlaps itself).
Bytes Copied(Bytes out, std::size_t length, std::size_t distance) {
  for (std::size_t i = 0; i < length; ++i) out += out[out.size() - distance];
  return out;
}

// 70000 bytes in two stored blocks: enough for distances past 32 KiB.
const Bytes kStart = Noise(70000, 7);
void StoredStart(Deflate64Writer& out) {
  out.Stored(kStart.substr(0, 40000), false);
  out.Stored(kStart.substr(40000), false);
}

// Length 285 with 16 extra bits, distance codes 30 and 31 with 14, then a stored block after
// the fixed one (its header aligned to a byte).
Bytes LongMatches() {
  Deflate64Writer out;
  StoredStart(out);
  out.FixedBlock(false);
  out.FixedMatch(285, 16, 39997, 31, 14, 16383);  // length 40000, distance 65536
  out.FixedMatch(285, 16, 0, 30, 14, 7231);       // length 3, distance 40000
  out.FixedMatch(284, 5, 31, 29, 13, 0);          // length 258, distance 24577
  out.FixedSymbol('!');
  out.FixedSymbol(256);
  out.Stored("tail", true);
  return out.Take();
}
Bytes LongMatchesOut() {
  return Copied(Copied(Copied(kStart, 40000, 65536), 3, 40000), 258, 24577) + "!tail";
}

// A dynamic block with its own small code: 'a' and 'b' and the end in two bits, 'c' and length
// 285 in three; distance codes 0 and 31 in one bit each.
Bytes Dynamic() {
  std::vector<std::uint8_t> literals(286, 0), distances(32, 0);
  literals['a'] = literals['b'] = literals[256] = 2;
  literals['c'] = literals[285] = 3;
  distances[0] = distances[31] = 1;
  const auto lit = test::CanonicalCodes(literals), dist = test::CanonicalCodes(distances);
  Deflate64Writer out;
  StoredStart(out);
  test::DynamicHeader(out, literals, distances, true);
  for (const char c : {'a', 'b', 'c'}) out.Code(lit[static_cast<unsigned char>(c)], literals[c]);
  out.Code(lit[285], 3);
  out.Bits(100, 16);  // length 103
  out.Code(dist[31], 1);
  out.Bits(16383, 14);  // distance 65536
  out.Code(lit[285], 3);
  out.Bits(7, 16);       // length 10
  out.Code(dist[0], 1);  // distance 1: a run
  out.Code(lit[256], 2);
  return out.Take();
}
Bytes DynamicOut() { return Copied(Copied(kStart + "abc", 103, 65536), 10, 1); }

// Length 285 at its longest (65538) from distance 1, `count` times: 64 KiB per match.
Bytes Bomb(int count) {
  Deflate64Writer out;
  out.FixedBlock(true);
  out.FixedSymbol(0);
  for (int i = 0; i < count; ++i) out.FixedMatch(285, 16, 65535, 0, 0, 0);
  out.FixedSymbol(256);
  return out.Take();
}

Bytes Decoded(const Bytes& in, std::size_t allowance, Deflate64End& end) {
  std::vector<std::uint8_t> out = {1, 2, 3};  // cleared by the decoder
  end = InflateDeflate64(test::View(in), allowance, out);
  return Bytes(out.begin(), out.end());
}

TEST(Deflate64, DecodesEachBlockAndSaysHowItEnded) {
  const Bytes longMatches = LongMatches();
  Deflate64Writer overLong;  // a distance of 2 after one byte
  overLong.FixedBlock(true);
  overLong.FixedSymbol('a');
  overLong.FixedMatch(257, 0, 0, 1, 0, 0);
  overLong.FixedSymbol(256);
  Deflate64Writer reserved;
  reserved.Stored("kept", false);
  reserved.Bits(0b111, 3);
  Deflate64Writer badLength;
  badLength.Stored("kept", false);
  badLength.Bits(1, 1);
  badLength.Bits(0, 2);
  badLength.Bits(0, 5);
  badLength.Bits(0x1234, 32);  // its length's complement is wrong
  struct Case {
    const char* name;
    Bytes stream;
    std::size_t allowance;
    Deflate64End end;
    Bytes out;  // what it gives: all, or the start kept before the cut or the break
  } cases[] = {
      {"stored blocks",
       [] {
         Deflate64Writer out;
         out.Stored("one ", false);
         out.Stored("", false);
         out.Stored("two", true);
         return out.Take();
       }(),
       100, Deflate64End::kWhole, "one two"},
      {"long lengths and distances past 32 KiB", longMatches, 1 << 20, Deflate64End::kWhole,
       LongMatchesOut()},
      {"ending exactly at the allowance", longMatches, LongMatchesOut().size(),
       Deflate64End::kWhole, LongMatchesOut()},
      {"one byte over the allowance", longMatches, LongMatchesOut().size() - 1, Deflate64End::kCut,
       LongMatchesOut().substr(0, LongMatchesOut().size() - 1)},
      {"a dynamic block", Dynamic(), 1 << 20, Deflate64End::kWhole, DynamicOut()},
      {"cut short inside the dynamic block", Dynamic().substr(0, Dynamic().size() - 2), 1 << 20,
       Deflate64End::kBroken, Copied(kStart + "abc", 103, 65536)},
      {"cut short inside a stored block", longMatches.substr(0, 30000), 1 << 20,
       Deflate64End::kBroken, kStart.substr(0, 30000 - 5)},
      {"a distance before the first byte", overLong.Take(), 100, Deflate64End::kBroken, "a"},
      {"a block of the reserved type", reserved.Take(), 100, Deflate64End::kBroken, "kept"},
      {"a stored length whose complement is wrong", badLength.Take(), 100, Deflate64End::kBroken,
       "kept"},
      {"a bomb stopped at the allowance", Bomb(2000), 1 << 20, Deflate64End::kCut,
       Bytes(1 << 20, '\0')},
      {"nothing", "", 100, Deflate64End::kBroken, ""},
  };
  for (const Case& c : cases) {
    Deflate64End end{};
    const Bytes out = Decoded(c.stream, c.allowance, end);
    EXPECT_EQ(end, c.end) << c.name;
    EXPECT_EQ(out.size(), c.out.size()) << c.name;
    EXPECT_TRUE(out == c.out) << c.name;
  }
}

// Symbols 286 and 287 of the fixed code and distance codes past 31 have no meaning.
TEST(Deflate64, RefusesCodesWithNoMeaning) {
  Deflate64Writer literal;
  literal.FixedBlock(true);
  literal.FixedSymbol('x');
  literal.FixedSymbol(286);
  Deflate64End end{};
  EXPECT_EQ(Decoded(literal.Take(), 100, end), "x");
  EXPECT_EQ(end, Deflate64End::kBroken);

  // A dynamic block whose code length code oversubscribes (every length one bit).
  Deflate64Writer over;
  over.Bits(1, 1);
  over.Bits(2, 2);
  over.Bits(0, 14);
  for (int i = 0; i < 19; ++i) over.Bits(1, 3);
  EXPECT_EQ(Decoded(over.Take(), 100, end), "");
  EXPECT_EQ(end, Deflate64End::kBroken);
}

}  // namespace
}  // namespace kartolov::deep
