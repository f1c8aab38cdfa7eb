// The pieces the container readers share: bounded inflating, inflating whole by libdeflate,
// streams decoded ahead on helper threads, and DIBs made BMP files again.

#include <gtest/gtest.h>

#include <atomic>
#include <new>

#include "container_test_support.h"
#include "deep/containers/decode_ahead.h"
#include "deep/containers/inflate.h"
#include "deep/containers/office/dib.h"
#include "deep/held_pictures.h"
#include "deep/kinds/bmp.h"
#include "deep_test_support.h"

namespace kartolov::deep {
namespace {

using test::Bytes;
using test::Le16;
using test::Le32;
using test::View;

TEST(Inflate, GivesTheStreamAndWhereItEndedInEveryWrapping) {
  Bytes data;
  for (int i = 0; i < 100000; ++i) data += static_cast<char>(i * 7 % 251);
  for (const Wrapping wrapping : {Wrapping::kRaw, Wrapping::kZlib, Wrapping::kGzip}) {
    const Bytes packed = Deflated(data, wrapping);
    std::vector<std::uint8_t> out;
    const Inflated got = Inflate(View(packed + "trailing bytes"), wrapping, 1 << 20, out);
    EXPECT_TRUE(got.ended);
    EXPECT_FALSE(got.limited);
    EXPECT_EQ(got.consumed, packed.size());
    EXPECT_EQ(Text(out), data);
  }
}

TEST(Inflate, StopsAtTheLimitAndSaysWhetherTheStreamWentOn) {
  const Bytes data(1 << 20, 'a');  // a small bomb: 1 MiB from about a kilobyte
  const Bytes packed = Deflated(data, Wrapping::kZlib);
  std::vector<std::uint8_t> out;
  Inflated got = Inflate(View(packed), Wrapping::kZlib, 1000, out);
  EXPECT_TRUE(got.limited);
  EXPECT_FALSE(got.ended);
  EXPECT_EQ(out.size(), 1000u);
  got = Inflate(View(packed), Wrapping::kZlib, data.size(), out);  // exactly what it holds
  EXPECT_FALSE(got.limited);
  EXPECT_TRUE(got.ended);
  EXPECT_EQ(out.size(), data.size());
}

TEST(Inflate, KeepsWhatCameBeforeABreakOrTheEndOfTheInput) {
  Bytes data;
  for (int i = 0; i < 50000; ++i) data += static_cast<char>(i * 13 % 256);
  const Bytes packed = Deflated(data, Wrapping::kRaw);
  std::vector<std::uint8_t> out;
  const Inflated cut =
      Inflate(View(packed.substr(0, packed.size() / 2)), Wrapping::kRaw, 1 << 20, out);
  EXPECT_FALSE(cut.ended);
  EXPECT_GT(out.size(), 0u);
  EXPECT_EQ(Text(out), data.substr(0, out.size()));
  const Inflated garbage = Inflate(View(Bytes("\xFF\xFF\xFF\xFF", 4)), Wrapping::kZlib, 100, out);
  EXPECT_FALSE(garbage.ended);
  EXPECT_TRUE(out.empty());
}

// Where the size is right, libdeflate takes from the input exactly what zlib takes, in every
// wrapping; where it is wrong, or the stream or its check value broken, it gives nothing.
TEST(InflateExactly, TakesWhatZlibTakesOnlyWhereTheSizeIsRight) {
  Bytes data;
  for (int i = 0; i < 70000; ++i) data += static_cast<char>(i * 11 % 253);
  for (const Wrapping wrapping : {Wrapping::kRaw, Wrapping::kZlib, Wrapping::kGzip}) {
    const Bytes packed = Deflated(data, wrapping);
    const Bytes input = packed + "trailing bytes";
    std::vector<std::uint8_t> zlib, out;
    const Inflated got = Inflate(View(input), wrapping, 1 << 20, zlib);
    const auto whole = InflateExactly(View(input), wrapping, data.size(), out);
    ASSERT_TRUE(whole) << static_cast<int>(wrapping);
    EXPECT_EQ(*whole, got.consumed);
    EXPECT_EQ(Text(out), data);
    EXPECT_FALSE(InflateExactly(View(input), wrapping, data.size() - 1, out));
    EXPECT_FALSE(InflateExactly(View(input), wrapping, data.size() + 1, out));
    EXPECT_FALSE(
        InflateExactly(View(packed.substr(0, packed.size() / 2)), wrapping, data.size(), out));
    if (wrapping != Wrapping::kRaw) {  // the Adler-32 or CRC-32 after the data, one bit off
      Bytes checked = packed;
      checked[checked.size() - (wrapping == Wrapping::kGzip ? 8 : 1)] ^= 1;
      EXPECT_FALSE(InflateExactly(View(checked), wrapping, data.size(), out));
    }
  }
}

// Results come back by key, decoded on a helper or, where none began one, by the taker; those
// offered before a key taken are let go, a key never offered gives nothing and lets none go, and
// what may be offered is bounded by the memory the results hold until taken.
TEST(DecodeAhead, GivesEachResultByItsKeyWithinItsMemory) {
  DecodeAhead<std::string> ahead(3, 100);
  std::atomic<int> runs{0};
  const auto offer = [&](std::size_t key, std::size_t bytes) {
    ASSERT_TRUE(ahead.HasRoom(bytes)) << key;
    ahead.Offer(key, bytes, [key, &runs] {
      ++runs;
      return "stream " + std::to_string(key);
    });
  };
  offer(10, 30);
  offer(20, 30);
  offer(30, 30);
  EXPECT_FALSE(ahead.HasRoom(11)) << "90 of 100 held";
  EXPECT_EQ(ahead.Take(20), "stream 20") << "10 let go";
  EXPECT_TRUE(ahead.HasRoom(70)) << "only 30's held now";
  EXPECT_EQ(ahead.Take(25), std::nullopt);
  EXPECT_EQ(ahead.Take(10), std::nullopt) << "let go before";
  offer(40, 70);
  EXPECT_EQ(ahead.Take(30), "stream 30") << "not let go by the key never offered";
  EXPECT_EQ(ahead.Take(40), "stream 40");
  EXPECT_LE(runs.load(), 4);
  EXPECT_TRUE(ahead.HasRoom(100));

  // A decoding that ran out of memory is left to its turn.
  ahead.Offer(50, 10, []() -> std::string { throw std::bad_alloc(); });
  EXPECT_EQ(ahead.Take(50), std::nullopt);
  // Without helpers nothing is offered: the reader decodes at each turn.
  EXPECT_FALSE((DecodeAhead<int>(0, 100).HasRoom(1)));
}

// Many streams taken in order while helpers decode others, under the thread sanitizer too.
TEST(DecodeAhead, GivesEveryStreamInOrderWhileHelpersDecodeTheRest) {
  DecodeAhead<std::vector<std::size_t>> ahead(4, 64);
  std::size_t offered = 0;
  for (std::size_t key = 0; key < 500; ++key) {
    while (offered < 500 && ahead.HasRoom(8)) {
      ahead.Offer(offered, 8, [n = offered] { return std::vector<std::size_t>(n % 97 + 1, n); });
      ++offered;
    }
    const auto got = ahead.Take(key);
    ASSERT_TRUE(got) << key;
    EXPECT_EQ(*got, std::vector<std::size_t>(key % 97 + 1, key));
  }
}

// A 2x2 DIB: 40-byte header, the colour table its bit count asks for, rows padded to 4 bytes.
Bytes Dib(std::uint16_t bits, std::uint32_t coloursUsed = 0) {
  const std::uint32_t stride = (2 * bits + 31) / 32 * 4;
  Bytes dib = Le32(40) + Le32(2) + Le32(2) + Le16(1) + Le16(bits) + Le32(0) + Le32(0) + Le32(0) +
              Le32(0) + Le32(coloursUsed) + Le32(0);
  const std::uint32_t entries = coloursUsed ? coloursUsed : bits <= 8 ? 1u << bits : 0;
  dib += Bytes(entries * 4, '\x11') + Bytes(2 * stride, '\x22');
  return dib;
}

TEST(BmpFromDib, PointsTheFileHeaderPastTheColourTable) {
  struct Case {
    std::uint16_t bits;
    std::uint32_t used;
    std::uint32_t pixelsAt;
  } cases[] = {{1, 0, 14 + 40 + 8}, {8, 0, 14 + 40 + 1024}, {8, 3, 14 + 40 + 12}, {24, 0, 54}};
  for (const Case& c : cases) {
    const Bytes dib = Dib(c.bits, c.used);
    const auto bmp = BmpFromDib(View(dib + "padding after the bitmap"));
    ASSERT_TRUE(bmp) << c.bits << " bits";
    const Bytes bytes = Text(bmp->bytes);
    EXPECT_EQ(bytes.substr(0, 2), "BM");
    EXPECT_EQ(bytes.substr(2, 4), Le32(static_cast<std::uint32_t>(14 + dib.size())));
    EXPECT_EQ(bytes.substr(10, 4), Le32(c.pixelsAt)) << c.bits << " bits";
    EXPECT_EQ(bytes.substr(14), dib) << "the padding is no part of it";
    EXPECT_EQ(MeasureBmp(bmp->bytes, 0)->length, bytes.size());
    EXPECT_EQ(bmp->width, 2u);
  }
}

TEST(BmpFromDib, GivesNothingForWhatIsNoWholeBitmap) {
  const Bytes dib = Dib(24);
  EXPECT_FALSE(BmpFromDib(View(dib.substr(0, dib.size() - 1)))) << "pixels cut short";
  EXPECT_FALSE(BmpFromDib(View(Patched(dib, 12, Le16(3))))) << "three planes";
  EXPECT_FALSE(BmpFromDib(View(Bytes("\x28\0\0", 3)))) << "header cut short";
}

TEST(HeldPictures, KeepsCopiesInMemoryUpToItsBoundAndThenInAFile) {
  HeldPictures held(10);
  const Bytes first = "0123456", second = "abcdefghijkl", third = "xyz";
  const std::size_t a = held.Keep(View(first));
  const std::size_t b = held.Keep(View(second));
  const std::size_t c = held.Keep(std::vector<std::uint8_t>(third.begin(), third.end()));
  EXPECT_TRUE(held.InMemory(a));
  EXPECT_FALSE(held.InMemory(b)) << "past the bound";
  EXPECT_TRUE(held.InMemory(c)) << "fits beside the first";
  std::vector<std::uint8_t> buffer;
  const ByteView readBack = held.Bytes(b, buffer);
  EXPECT_EQ(Bytes(readBack.begin(), readBack.end()), second);
  const ByteView inMemory = held.Bytes(a, buffer);
  EXPECT_NE(inMemory.data(), buffer.data()) << "a copy in memory is not read back";
  EXPECT_EQ(Bytes(inMemory.begin(), inMemory.end()), first);
  EXPECT_EQ(held.Size(b), second.size());
}

}  // namespace
}  // namespace kartolov::deep
