// The walk over LZMA2's chunk headers, on data liblzma packs here: the headers it reports are
// exactly what lies between the stored bytes, and it stops where the framing breaks.

#include <gtest/gtest.h>
#include <lzma.h>

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "deep/containers/archive/lzma2_chunks.h"

namespace kartolov::deep {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Headers = std::vector<std::pair<std::size_t, std::size_t>>;

// Encodes with no container around it, so byte 0 of the result is the first chunk's control byte.
// Noise grows by its chunk headers, hence the spare room: 200,000 bytes get a buffer of 200,000 +
// 12,500 + 4,096 = 216,596.
Bytes PackedLzma2(const Bytes& plain) {
  lzma_options_lzma options;
  lzma_lzma_preset(&options, 6);
  // liblzma reads filters until the LZMA_VLI_UNKNOWN entry, so that entry must stay last.
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  Bytes packed(plain.size() + plain.size() / 16 + 4096);
  std::size_t used = 0;
  EXPECT_EQ(lzma_raw_buffer_encode(filters, nullptr, plain.data(), plain.size(), packed.data(),
                                   &used, packed.size()),
            LZMA_OK);
  packed.resize(used);
  return packed;
}

// Each pair is a header's offset in the packed data and its size. The walk's own result goes out
// through the pointer if a test wants it.
Headers HeadersOf(const Bytes& packed, Lzma2Walk* walk = nullptr) {
  Headers headers;
  const Lzma2Walk w =
      WalkLzma2Chunks(packed, [&](std::size_t at, std::size_t n) { headers.emplace_back(at, n); });
  if (walk) *walk = w;
  return headers;
}

TEST(Lzma2Chunks, StoredChunksAreTheDataWithTheHeadersTakenOut) {
  Bytes noise(200'000);  // no match to pack: liblzma stores it, in chunks of at most 64 KiB
  std::mt19937 random(7);
  for (auto& b : noise) b = static_cast<std::uint8_t>(random());
  const Bytes packed = PackedLzma2(noise);
  Lzma2Walk walk;
  const Headers headers = HeadersOf(packed, &walk);
  EXPECT_TRUE(walk.ended);
  EXPECT_EQ(walk.length, packed.size());
  ASSERT_GE(headers.size(), 5u);  // four chunks at least, and the end marker
  Bytes between;
  std::size_t from = 0;
  for (const auto& [at, n] : headers) {
    // What lies from the end of one header to the start of the next is one chunk's stored data.
    // The end marker is the last header, so the data of the last chunk is taken too.
    between.insert(between.end(), packed.begin() + from, packed.begin() + at);
    from = at + n;
  }
  EXPECT_EQ(between, noise);
}

TEST(Lzma2Chunks, PackedChunksAreWalkedToTheEndMarker) {
  Bytes text;
  for (int i = 0; i < 50'000; ++i) text.push_back(static_cast<std::uint8_t>("kartolov "[i % 9]));
  const Bytes packed = PackedLzma2(text);
  Lzma2Walk walk;
  const Headers headers = HeadersOf(packed, &walk);
  EXPECT_TRUE(walk.ended);
  EXPECT_EQ(walk.length, packed.size());
  EXPECT_EQ(headers.front(), (std::pair<std::size_t, std::size_t>{0, 6}));  // new properties
  EXPECT_EQ(headers.back(), (std::pair<std::size_t, std::size_t>{packed.size() - 1, 1}));
}

TEST(Lzma2Chunks, BrokenFramingEndsTheWalkWhereItBreaks) {
  struct Case {
    const char* what;
    Bytes packed;
    std::size_t length;
    std::size_t headers;
    // Size of the header that was read whole but whose data runs out, 0 if the break is elsewhere.
    // In the second case the size field 0x0004 means 5 bytes and two are there: `length` stays 0
    // and this is 3. In the last, the packed size 0x0020 means 33 bytes and one follows the 6-byte
    // header.
    std::size_t cutHeader;
  };
  const Case cases[] = {
      {"no chunk has control byte 3", {0x03, 0, 0}, 0, 0, 0},
      {"a stored chunk cut short", {0x01, 0x00, 0x04, 'a', 'b'}, 0, 0, 3},
      {"a header cut short", {0x01, 0x00}, 0, 0, 0},
      {"a stored chunk, then nothing", {0x01, 0x00, 0x01, 'a', 'b'}, 5, 1, 0},
      {"a stored chunk, then a bad byte", {0x02, 0x00, 0x00, 'a', 0x7F}, 4, 1, 0},
      {"a stored chunk, then an LZMA chunk cut short",
       {0x01, 0x00, 0x00, 'a', 0xE0, 0x00, 0x10, 0x00, 0x20, 0x5D, 0x00},
       4,
       1,
       6},
  };
  for (const Case& c : cases) {
    Lzma2Walk walk;
    EXPECT_EQ(HeadersOf(c.packed, &walk).size(), c.headers) << c.what;
    // None of the inputs holds an end marker, so even whole chunks up to the last byte do not
    // count as ended.
    EXPECT_FALSE(walk.ended) << c.what;
    EXPECT_EQ(walk.length, c.length) << c.what;
    EXPECT_EQ(walk.cutHeader, c.cutHeader) << c.what;
  }
}

}  // namespace
}  // namespace kartolov::deep
