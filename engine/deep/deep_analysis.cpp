#include "deep/deep_analysis.h"

#include "candidates.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <unordered_map>

namespace kartolov::deep {
namespace {

// The first entry of the kind that entry `i` belongs to: entries of one extension stand side by
// side in the table.
std::size_t KindOf(std::span<const DeepKind> kinds, std::size_t i) {
  while (i > 0 && std::strcmp(kinds[i - 1].Ext, kinds[i].Ext) == 0) --i;
  return i;
}

// The signatures of the kinds, each once, and for each entry the index and slot serving it;
// an index serves at most SignatureIndex::kMaxSignatures of them.
struct Indexes {
  std::vector<ByteView> signatures;
  std::vector<SignatureIndex> indexes;
  std::vector<std::pair<std::size_t, std::size_t>> slotOf;  // per entry: (index, slot)

  Indexes(ByteView data, std::span<const DeepKind> kinds, unsigned helperThreads) {
    for (const DeepKind& kind : kinds) {
      auto same = std::find_if(signatures.begin(), signatures.end(), [&](ByteView s) {
        return std::equal(s.begin(), s.end(), kind.Signature.begin(), kind.Signature.end());
      });
      const auto at = static_cast<std::size_t>(same - signatures.begin());
      if (same == signatures.end()) signatures.push_back(kind.Signature);
      slotOf.emplace_back(at / SignatureIndex::kMaxSignatures, at % SignatureIndex::kMaxSignatures);
    }
    for (std::size_t first = 0; first < signatures.size();
         first += SignatureIndex::kMaxSignatures) {
      const std::size_t count = std::min(SignatureIndex::kMaxSignatures, signatures.size() - first);
      indexes.emplace_back(data, std::span(signatures).subspan(first, count),
                           AvailableScanKernels().front(), helperThreads);
    }
  }
};

// A summary of a picture's bytes for finding equal ones: its length and a hash of all its bytes,
// so that pictures differing anywhere are told apart at once; pictures of equal keys are then
// compared whole. Hashing reads each picture kept once more: one of distinct content is written
// whole as well, one found at an earlier place too is read again by the comparison, though only
// its place is written. The pictures kept lie in no other, but they may overlap: copies of one
// picture repeated at a period shorter than itself are read in full each.
struct ContentKey {
  std::size_t length;
  std::uint64_t hash;
  bool operator==(const ContentKey&) const = default;
};

struct ContentKeyHash {
  std::size_t operator()(const ContentKey& key) const {
    return static_cast<std::size_t>(key.hash ^ (key.length * 0x9E3779B97F4A7C15ull));
  }
};

// MurmurHash3's mixing of a 64-bit word, taken 8 bytes at a time.
std::uint64_t MixWord(std::uint64_t word) {
  word *= 0x87C37B91114253D5ull;
  word = std::rotl(word, 31);
  return word * 0x4CF5AD432745937Full;
}

ContentKey KeyOf(ByteView picture) {
  std::uint64_t hash = picture.size();
  std::size_t at = 0;
  for (; picture.size() - at >= 8; at += 8) {
    std::uint64_t word;
    std::memcpy(&word, picture.data() + at, 8);  // inside: 8 bytes are left
    hash ^= MixWord(word);
    hash = std::rotl(hash, 27) * 5 + 0x52DCE729;
  }
  std::uint64_t last = 0;
  for (std::size_t i = 0; at + i < picture.size(); ++i)
    last |= std::uint64_t{picture[at + i]} << (8 * i);
  hash ^= MixWord(last);
  // MurmurHash3's finaliser, so that every bit of the last words counts in every bit of the key.
  hash ^= hash >> 33;
  hash *= 0xFF51AFD7ED558CCDull;
  hash ^= hash >> 33;
  hash *= 0xC4CEB9FE1A85EC53ull;
  hash ^= hash >> 33;
  return {picture.size(), hash};
}

std::optional<Span> Measure(const DeepKind& kind, ByteView data, std::size_t at, WalkMemo& memo) {
  return kind.MeasureRemembering ? kind.MeasureRemembering(data, at, memo) : kind.Measure(data, at);
}

ByteView BytesOf(ByteView data, const Span& span) { return data.subspan(span.start, span.length); }

}  // namespace

std::vector<Found> FindAll(AnalysisState& state, AnalysisDisplay& display, ByteView data,
                           std::span<const DeepKind> kinds) {
  std::vector<Found> found;
  const Indexes indexes(data, kinds, state.HelperThreads);
  state.RowCount = kinds.size();
  bool goOn = !state.InputShrank;
  for (std::size_t entry = 0; entry < kinds.size() && goOn; ++entry) {
    state.RowIndex = entry;
    const auto [index, slot] = indexes.slotOf[entry];
    SignatureIndex::Finder finder = indexes.indexes[index].FinderFor(slot);
    WalkMemo memo;  // what this entry's walks found, for the ones after them
    for (std::size_t o = finder.Find(0); o != npos; o = finder.Find(o + 1)) {
      state.ScanOffset = o;
      if (const auto span = Measure(kinds[entry], data, o, memo))
        found.push_back({KindOf(kinds, entry), *span});
      goOn = GoOnAfterCandidate(state, display);
      if (!goOn) break;
    }
  }
  return found;
}

std::vector<Kept> KeepWhole(ByteView data, std::vector<Found> found) {
  // Outermost first: by place, the longer of two at one place first, then by kind.
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    const std::size_t aEnd = a.span.start + a.span.length, bEnd = b.span.start + b.span.length;
    if (a.span.start != b.span.start) return a.span.start < b.span.start;
    if (aEnd != bEnd) return aEnd > bEnd;
    return a.kind < b.kind;
  });
  std::vector<Found> outer;
  std::size_t reach = 0;  // the furthest end of any picture that starts at or before this one
  for (const Found& f : found) {
    const std::size_t end = f.span.start + f.span.length;
    if (!outer.empty() && end <= reach) continue;  // inside one before it
    reach = std::max(reach, end);
    outer.push_back(f);
  }
  std::stable_sort(outer.begin(), outer.end(),
                   [](const Found& a, const Found& b) { return a.kind < b.kind; });
  std::vector<Kept> kept;
  std::unordered_map<ContentKey, std::vector<std::size_t>, ContentKeyHash> byContent;
  for (const Found& f : outer) {
    const ByteView bytes = BytesOf(data, f.span);
    std::vector<std::size_t>& same = byContent[KeyOf(bytes)];
    const auto first = std::find_if(same.begin(), same.end(), [&](std::size_t k) {
      const ByteView other = BytesOf(data, kept[k].span);
      return std::equal(bytes.begin(), bytes.end(), other.begin(), other.end());
    });
    if (first != same.end()) {
      kept[*first].alsoAt.push_back(f.span.start);
      continue;
    }
    same.push_back(kept.size());
    kept.push_back({f.kind, f.span, {}});
  }
  return kept;
}

void RunDeepKinds(AnalysisState& state, AnalysisDisplay& display, std::span<const DeepKind> kinds) {
  StartNumbering(state);
  const ByteView data = state.FileData;
  std::vector<Found> found = FindAll(state, display, data, kinds);
  // Kinds left out are left out before the pictures inside others are: a PNG frame of an icon is
  // then a picture of its own when only PNGs are chosen.
  std::erase_if(found, [&](const Found& f) { return !IsKindChosen(state, kinds[f.kind].Ext); });
  const std::vector<Kept> kept = KeepWhole(data, std::move(found));
  for (const Kept& picture : kept) {
    if (state.StopRequested || state.InputShrank) break;
    state.PicExt = kinds[picture.kind].Ext;
    EmitPicture(state, display, BytesOf(data, picture.span),
                {picture.alsoAt, picture.span.width, picture.span.height});
    if (!GoOnAfterCandidate(state, display)) break;
  }
  FinishWrites(state, display);
}

}  // namespace kartolov::deep
