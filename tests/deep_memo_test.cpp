// The walks that remember what earlier walks of their kind found give exactly what the pure walks
// give, on inputs made against them, on real files of every kind, and on those mangled: random
// bytes set, or stretches copied to other places, so that chains break, branch and join at
// places the walks share.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <tuple>
#include <vector>

#include "bytes/chain_memo.h"
#include "deep/deep_analysis.h"
#include "inputs.h"
#include "pure_walks.h"

namespace kartolov::test {
namespace {

using bench::Bytes;

using Picture = std::tuple<std::size_t, std::size_t, std::size_t, std::uint32_t, std::uint32_t>;

// Every picture deep mode finds, in one order, by the walks as the table has them or with the
// remembering ones left out.
std::vector<Picture> FoundBy(ByteView data, bool remembering) {
  const std::vector<deep::DeepKind> kinds =
      remembering ? std::vector<deep::DeepKind>(deep::DeepKinds().begin(), deep::DeepKinds().end())
                  : bench::PureDeepKinds();
  AnalysisState state;
  state.FileData = data;
  SilentDisplay display(1 << 20);
  std::vector<Picture> found;
  for (const deep::Found& f : deep::FindAll(state, display, data, kinds))
    found.emplace_back(f.kind, f.span.start, f.span.length, f.span.width, f.span.height);
  std::sort(found.begin(), found.end());
  return found;
}

// The input cut short at a random place and with random bytes set to random values.
Bytes Mangled(Bytes bytes, std::uint64_t seed) {
  bench::Random random(seed);
  bytes.resize(bytes.size() - random() % (bytes.size() / 4));
  for (std::size_t i = 0; i < bytes.size() / 500; ++i)
    bytes[random() % bytes.size()] = static_cast<std::uint8_t>(random());
  return bytes;
}

// The input with stretches of it copied over other places: whole links of its chains, and the
// starts of its pictures, land at places no link of theirs was.
Bytes Spliced(Bytes bytes, std::uint64_t seed) {
  bench::Random random(seed);
  for (std::size_t i = 0; i < 16; ++i) {
    const std::size_t length = 1 + random() % std::min<std::size_t>(bytes.size() / 8, 4096);
    const std::size_t from = random() % (bytes.size() - length);
    const std::size_t to = random() % (bytes.size() - length);
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(from), length,
                bytes.begin() + static_cast<std::ptrdiff_t>(to));
  }
  return bytes;
}

// Both walks give the same on the input, on mangled and spliced copies of it, and on copies with
// one of its last bytes (where the chains' last links lie) one more; true if they found
// something in the input itself.
bool ExpectSameFound(const Bytes& input, const std::string& name) {
  const std::vector<Picture> found = FoundBy(input, true);
  EXPECT_EQ(found, FoundBy(input, false)) << name;
  for (const std::uint64_t seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u}) {
    const Bytes mangled = seed % 2 ? Mangled(input, seed) : Spliced(input, seed);
    EXPECT_EQ(FoundBy(mangled, true), FoundBy(mangled, false)) << name << " seed " << seed;
  }
  for (std::size_t back = 1; back <= std::min<std::size_t>(8, input.size()); ++back) {
    Bytes changed = input;
    ++changed[changed.size() - back];
    EXPECT_EQ(FoundBy(changed, true), FoundBy(changed, false)) << name << " byte -" << back;
  }
  return !found.empty();
}

// What a link of the chains below holds: the first marked link's place, and a sum over links.
struct Marks {
  std::size_t first = npos;
  std::uint64_t sum = 0;
  Marks Then(const Marks& rest) const {
    return {first != npos ? first : rest.first, sum + rest.sum};
  }
  bool operator==(const Marks&) const = default;
};

// Links at every place of 20000: most lead on by 1 to 200 bytes (so that chains branch and
// join, across less and more than the memo's spacing), some end their chain, some are broken.
std::vector<deep::Link<Marks>> RandomLinks(std::uint64_t seed) {
  bench::Random random(seed);
  std::vector<deep::Link<Marks>> links(20000);
  for (std::size_t at = 0; at < links.size(); ++at) {
    const std::uint64_t r = random() % 100;
    const Marks held{r < 10 ? at : npos, random() % 7};
    if (r < 4) {
      links[at] = {deep::LinkKind::kLast, 0, held};
    } else if (r < 7 || at + 200 >= links.size()) {
      links[at] = {deep::LinkKind::kBroken, 0, {}};
    } else {
      links[at] = {deep::LinkKind::kNext, at + 1 + static_cast<std::size_t>(random() % 200), held};
    }
  }
  return links;
}

TEST(ChainMemo, FollowsAndReachesAsAWalkOfEveryLinkDoes) {
  for (const std::uint64_t seed : {1u, 2u, 3u}) {
    const auto links = RandomLinks(seed);
    const auto step = [&](std::size_t at) { return links[at]; };
    deep::ChainMemo<Marks> memo;
    bench::Random random(seed + 100);
    for (int query = 0; query < 4000; ++query) {
      const std::size_t from = random() % links.size();
      deep::ChainRest<Marks> walked;  // by every link, from `from`
      std::vector<std::size_t> places;
      for (std::size_t at = from;; at = links[at].next) {
        places.push_back(at);
        if (links[at].kind != deep::LinkKind::kNext) {
          walked.lastAt = at;
          walked.lastKind = links[at].kind;
          break;
        }
      }
      walked.links = places.size() - (walked.lastKind == deep::LinkKind::kBroken ? 1 : 0);
      for (std::size_t i = walked.links; i-- > 0;)
        walked.summary = links[places[i]].summary.Then(walked.summary);
      const deep::ChainRest<Marks> rest = memo.Follow(from, step);
      ASSERT_EQ(rest.lastAt, walked.lastAt) << seed << " @" << from;
      ASSERT_EQ(rest.lastKind, walked.lastKind) << seed << " @" << from;
      ASSERT_EQ(rest.links, walked.links) << seed << " @" << from;
      ASSERT_EQ(rest.summary, walked.summary) << seed << " @" << from;
      // A place on the chain, one just past it, or any.
      const std::size_t pick = random() % 3;
      const std::size_t target = pick == 0   ? places[random() % places.size()]
                                 : pick == 1 ? places[random() % places.size()] + 1
                                             : from + random() % 2000;
      const bool on = std::find(places.begin(), places.end(), target) != places.end();
      ASSERT_EQ(memo.Reaches(from, target, step), on) << seed << " @" << from << " to " << target;
    }
  }
}

TEST(DeepMemo, GivesWhatThePureWalksGiveOnInputsMadeAgainstThem) {
  for (const std::string& name : bench::HostileDeepNames())
    EXPECT_TRUE(ExpectSameFound(bench::MakeHostileDeep(name, 64 << 10).bytes, name)) << name;
}

TEST(DeepMemo, GivesWhatThePureWalksGiveOnDocuments) {
  for (const std::uint64_t seed : {1u, 2u, 3u}) {
    const Bytes document = Mangled(bench::MakeDocument(1 << 20, seed).bytes, seed);
    EXPECT_EQ(FoundBy(document, true), FoundBy(document, false)) << "seed " << seed;
  }
}

// The fuzz targets' seeds: real files of every kind deep mode knows, with their chains of
// sub-blocks, chunks, boxes, records, directories and elements.
std::vector<std::pair<std::string, Bytes>> Seeds() {
  std::vector<std::pair<std::string, Bytes>> seeds;
  for (const char* corpus : {"corpus-raster", "corpus-deep-vector"}) {
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::path(KARTOLOV_FUZZ_DIR) / corpus)) {
      std::ifstream in(entry.path(), std::ios::binary);
      seeds.emplace_back(entry.path().filename().string(),
                         Bytes(std::istreambuf_iterator<char>(in), {}));
    }
  }
  std::sort(seeds.begin(), seeds.end());
  return seeds;
}

TEST(DeepMemo, GivesWhatThePureWalksGiveOnRealFilesAloneAndTogether) {
  const auto seeds = Seeds();
  ASSERT_GE(seeds.size(), 30u);
  Bytes all;
  for (const auto& [name, bytes] : seeds) {
    EXPECT_EQ(FoundBy(bytes, true), FoundBy(bytes, false)) << name;
    all.insert(all.end(), bytes.begin(), bytes.end());
  }
  EXPECT_TRUE(ExpectSameFound(all, "all seeds"));
  // Each file inside a copy of the next, so that pictures lie in each other's chains.
  Bytes nested;
  for (const auto& [name, bytes] : seeds) {
    nested.insert(nested.begin() + static_cast<std::ptrdiff_t>(nested.size() / 2), bytes.begin(),
                  bytes.end());
  }
  EXPECT_TRUE(ExpectSameFound(nested, "seeds nested"));
}

}  // namespace
}  // namespace kartolov::test
