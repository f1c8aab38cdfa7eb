// The forward search against a naive reference, at every alignment and tail.

#include "byte_search.h"

#include <gtest/gtest.h>

#include <random>

#include "classic/picture_kinds.h"
#include "test_support.h"

namespace kartolov::test {
namespace {

std::size_t NaiveFind(const Bytes& data, const Bytes& pattern, std::size_t from) {
  if (from > data.size()) return npos;
  const std::size_t q = data.find(pattern, from);
  return q == Bytes::npos ? npos : q;
}

Bytes AsBytes(ByteView v) { return {reinterpret_cast<const char*>(v.data()), v.size()}; }

// Data rich in near misses: pieces of every signature and trailer, zeros and noise.
Bytes NearMissData(std::mt19937& rng, std::size_t size) {
  std::vector<Bytes> pieces;
  for (const PictureKind& kind : kPictureKinds) {
    const Bytes sig = AsBytes(kind.Signature);
    pieces.push_back(sig);
    pieces.push_back(sig.substr(0, sig.size() - 1));
    pieces.push_back(sig.substr(1));
    if (!kind.Trailer.empty()) pieces.push_back(AsBytes(kind.Trailer));
  }
  pieces.push_back(Bytes(5, '\0'));
  Bytes data;
  while (data.size() < size) {
    if (rng() % 3 == 0) {
      data += pieces[rng() % pieces.size()];
    } else {
      data += static_cast<char>(rng() % 4 == 0 ? 0 : rng());
    }
  }
  data.resize(size);
  return data;
}

TEST(ByteSearcher, FindsWhatANaiveSearchFindsAtEveryStart) {
  std::mt19937 rng(7);
  for (int round = 0; round < 40; ++round) {
    const Bytes data = NearMissData(rng, 1 + rng() % 300);
    for (const PictureKind& kind : kPictureKinds) {
      for (ByteView pattern : {kind.Signature, kind.Trailer}) {
        if (pattern.empty()) continue;
        const ByteSearcher searcher(pattern);
        const Bytes p = AsBytes(pattern);
        for (std::size_t from = 0; from <= data.size() + 1; ++from) {
          ASSERT_EQ(searcher.Find(View(data), from), NaiveFind(data, p, from))
              << kind.PicExt << " round " << round << " @" << from;
        }
        const std::size_t last = data.rfind(p);
        ASSERT_EQ(searcher.FindLast(View(data)), last == Bytes::npos ? npos : last)
            << kind.PicExt << " round " << round;
      }
    }
  }
}

TEST(ForwardFinder, AnswersExactlyInAnyOrderOfQueries) {
  std::mt19937 rng(11);
  const Bytes trailer("\x00\x3B", 2);
  for (int round = 0; round < 200; ++round) {
    const Bytes data = NearMissData(rng, 1 + rng() % 200);
    ForwardFinder finder(View(data), View(trailer));
    std::size_t from = 0;
    for (int query = 0; query < 50; ++query) {
      // Mostly rising queries, as the searches make them, with some steps back.
      from = rng() % 5 == 0 ? rng() % (data.size() + 2) : from + rng() % 7;
      ASSERT_EQ(finder.Find(from), NaiveFind(data, trailer, from))
          << "round " << round << " query " << query << " @" << from;
    }
  }
}

TEST(CanOverlapItself, TellsPatternsWithABorder) {
  EXPECT_TRUE(CanOverlapItself(bytes::kIcon));  // 00 00 01 00 00 01 00
  EXPECT_TRUE(CanOverlapItself(bytes::kCursor));
  EXPECT_FALSE(CanOverlapItself(bytes::kBmp));
  EXPECT_FALSE(CanOverlapItself(bytes::kJpeg));
}

}  // namespace
}  // namespace kartolov::test
