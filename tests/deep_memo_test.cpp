// The walks that remember what earlier walks of their kind found give exactly what the pure walks
// give, on inputs made against them and on those inputs mangled by random bytes.

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>
#include <vector>

#include "deep/deep_analysis.h"
#include "inputs.h"

namespace kartolov::test {
namespace {

using bench::Bytes;

// Every picture deep mode finds, in one order, by the walks as the table has them or with the
// remembering ones left out.
std::vector<std::tuple<std::size_t, std::size_t, std::size_t, std::uint32_t, std::uint32_t>>
FoundBy(ByteView data, bool remembering) {
  std::vector<deep::DeepKind> kinds(deep::DeepKinds().begin(), deep::DeepKinds().end());
  if (!remembering)
    for (deep::DeepKind& kind : kinds) kind.MeasureRemembering = nullptr;
  AnalysisState state;
  state.FileData = data;
  SilentDisplay display(1 << 20);
  std::vector<std::tuple<std::size_t, std::size_t, std::size_t, std::uint32_t, std::uint32_t>>
      found;
  for (const deep::Found& f : deep::FindAll(state, display, data, kinds))
    found.emplace_back(f.kind, f.span.start, f.span.length, f.span.width, f.span.height);
  std::sort(found.begin(), found.end());
  return found;
}

// The input cut short at a random place and with random bytes set to random values, so that the
// chains break at places the walks share.
Bytes Mangled(Bytes bytes, std::uint64_t seed) {
  bench::Random random(seed);
  bytes.resize(bytes.size() - random() % (bytes.size() / 4));
  for (std::size_t i = 0; i < bytes.size() / 500; ++i)
    bytes[random() % bytes.size()] = static_cast<std::uint8_t>(random());
  return bytes;
}

TEST(DeepMemo, GivesWhatThePureWalksGive) {
  for (const std::string& name : bench::HostileDeepNames()) {
    const Bytes whole = bench::MakeHostileDeep(name, 64 << 10).bytes;
    ASSERT_EQ(FoundBy(whole, true), FoundBy(whole, false)) << name;
    ASSERT_FALSE(FoundBy(whole, true).empty()) << name;
    for (const std::uint64_t seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u}) {
      const Bytes mangled = Mangled(whole, seed);
      EXPECT_EQ(FoundBy(mangled, true), FoundBy(mangled, false)) << name << " seed " << seed;
    }
  }
}

TEST(DeepMemo, GivesWhatThePureWalksGiveOnDocuments) {
  for (const std::uint64_t seed : {1u, 2u, 3u}) {
    const Bytes document = Mangled(bench::MakeDocument(1 << 20, seed).bytes, seed);
    EXPECT_EQ(FoundBy(document, true), FoundBy(document, false)) << "seed " << seed;
  }
}

}  // namespace
}  // namespace kartolov::test
