#include "deep/deep_analysis.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <set>
#include <system_error>
#include <unordered_map>

#include "candidates.h"
#include "deep/held_pictures.h"
#include "texts.h"

namespace kartolov::deep {
namespace {

// What the streams being searched, each inside the one before, may hold together, and so what
// one stream may decode to: a stream is searched whole, and growing its buffer briefly holds
// half as much again, so that memory stays within the input and 512 MiB however deep a bomb.
constexpr std::size_t kLiveCap = std::size_t{256} << 20;
constexpr std::size_t kDeepestStream = 6;
// What one analysis may decode in all: as much again as it may write.
constexpr std::uint64_t kDecodeScale = 16;
constexpr std::uint64_t kDecodeBase = std::uint64_t{1} << 30;

// The first entry of the kind that entry `i` belongs to: entries of one extension stand side by
// side in the table.
std::size_t KindOf(std::span<const DeepKind> kinds, std::size_t i) {
  while (i > 0 && std::strcmp(kinds[i - 1].Ext, kinds[i].Ext) == 0) --i;
  return i;
}

// The signatures asked for, each once, and for each the index and slot serving it; an index
// serves at most SignatureIndex::kMaxSignatures of them.
// The signatures asked for, each once, and for each the index and slot serving it; an index
// serves at most SignatureIndex::kMaxSignatures of them. Their probes are chosen once, over no
// data; each buffer gets its own indexes of them.
struct IndexPlan {
  std::vector<ByteView> signatures;
  std::vector<std::pair<std::size_t, std::size_t>> slotOf;  // per signature asked: (index, slot)
  std::vector<SignatureIndex> empty;

  explicit IndexPlan(std::span<const ByteView> asked) {
    for (const ByteView signature : asked) {
      auto same = std::find_if(signatures.begin(), signatures.end(), [&](ByteView s) {
        return std::equal(s.begin(), s.end(), signature.begin(), signature.end());
      });
      const auto at = static_cast<std::size_t>(same - signatures.begin());
      if (same == signatures.end()) signatures.push_back(signature);
      slotOf.emplace_back(at / SignatureIndex::kMaxSignatures, at % SignatureIndex::kMaxSignatures);
    }
    empty = SignatureIndex::Together({}, signatures, AvailableScanKernels().front());
  }
};

// The plan's indexes over one buffer, all marked in one pass.
struct Indexes {
  const IndexPlan& plan;
  std::vector<SignatureIndex> indexes;

  Indexes(const IndexPlan& plan, ByteView data, unsigned helperThreads)
      : plan(plan), indexes(SignatureIndex::Again(plan.empty, data, helperThreads)) {}

  SignatureIndex::Finder FinderFor(std::size_t asked) const {
    const auto [index, slot] = plan.slotOf[asked];
    return indexes[index].FinderFor(slot);
  }
};

std::vector<ByteView> SignaturesOf(std::span<const DeepKind> kinds,
                                   std::span<const DeepContainer> containers) {
  std::vector<ByteView> signatures;
  for (const DeepKind& kind : kinds) signatures.push_back(kind.Signature);
  for (const DeepContainer& container : containers) signatures.push_back(container.Signature);
  return signatures;
}

std::optional<Span> Measure(const DeepKind& kind, ByteView data, std::size_t at, WalkMemo& memo) {
  return kind.MeasureRemembering ? kind.MeasureRemembering(data, at, memo) : kind.Measure(data, at);
}

// Runs every kind's walk at each of its candidates in data; gives false when the analysis must
// stop.
bool WalkKinds(AnalysisState& state, AnalysisDisplay& display, ByteView data,
               std::span<const DeepKind> kinds, const Indexes& indexes, bool showProgress,
               std::vector<Found>& found) {
  for (std::size_t entry = 0; entry < kinds.size(); ++entry) {
    if (showProgress) state.RowIndex = entry;
    SignatureIndex::Finder finder = indexes.FinderFor(entry);
    WalkMemo memo;  // what this entry's walks found, for the ones after them
    for (std::size_t o = finder.Find(0); o != npos; o = finder.Find(o + 1)) {
      if (showProgress) state.ScanOffset = o;
      if (const auto span = Measure(kinds[entry], data, o, memo))
        found.push_back({KindOf(kinds, entry), *span, {}, {}, npos});
      if (!GoOnAfterCandidate(state, display)) return false;
    }
  }
  return true;
}

std::size_t EndOf(const Span& span) { return span.start + span.length; }
bool StartsBefore(const Span& a, const Span& b) { return a.start < b.start; }

// The pictures that lie inside no other one nor inside a range a rebuilt picture carries, by
// place; of two at one place the longer.
std::vector<Found> Outermost(std::vector<Found> found, std::vector<Span> carried = {}) {
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    if (a.span.start != b.span.start) return a.span.start < b.span.start;
    if (EndOf(a.span) != EndOf(b.span)) return EndOf(a.span) > EndOf(b.span);
    return a.kind < b.kind;
  });
  std::sort(carried.begin(), carried.end(), StartsBefore);
  std::vector<Found> outer;
  std::size_t reach = 0;  // the furthest end of any picture that starts at or before this one
  bool any = false;
  auto carrier = carried.begin();
  std::size_t carriedReach = 0;
  for (Found& f : found) {
    for (; carrier != carried.end() && carrier->start <= f.span.start; ++carrier)
      carriedReach = std::max(carriedReach, EndOf(*carrier));
    const std::size_t end = EndOf(f.span);
    if ((any && end <= reach) || end <= carriedReach) continue;  // inside one before it
    reach = std::max(reach, end);
    any = true;
    outer.push_back(std::move(f));
  }
  return outer;
}

// Whether the span holds a byte of one of the ranges (which lie apart, in order).
bool Across(const Span& span, const std::vector<Span>& ranges) {
  // The last range that starts before the span ends.
  auto after = std::lower_bound(ranges.begin(), ranges.end(), EndOf(span),
                                [](const Span& r, std::size_t end) { return r.start < end; });
  return after != ranges.begin() && EndOf(*std::prev(after)) > span.start;
}

// The order of numbering: where a picture lies in the input, or its containers' places.
bool PlacedBefore(const Found& a, const Found& b) {
  const std::size_t aAt = a.span.start, bAt = b.span.start;
  const std::span<const std::size_t> aPlace = a.place.empty() ? std::span(&aAt, 1) : a.place;
  const std::span<const std::size_t> bPlace = b.place.empty() ? std::span(&bAt, 1) : b.place;
  return std::lexicographical_compare(aPlace.begin(), aPlace.end(), bPlace.begin(), bPlace.end());
}

// A summary of a picture's bytes for finding equal ones: its length and a hash of all its bytes,
// so that pictures differing anywhere are told apart at once; pictures of equal keys are then
// compared whole.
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

// Numbers what was found, by kind and then place, and keeps each distinct content once: the
// others become places where it also lies. bytesOf(f, buffer) gives a picture's bytes (read into
// buffer where they are not at hand), offsetOf its place in the input.
// What finding equal pictures may read: a few times the input, and plenty for what small inputs
// and the streams of containers hold.
std::uint64_t DedupBudget(std::size_t inputSize) {
  return 4 * std::uint64_t{inputSize} + (std::uint64_t{1} << 30);
}

// Pictures kept lie in no other one, but they may overlap (copies of one picture repeated at a
// period shorter than itself), so reading each whole to find equal ones could cost far more than
// the data: past `budget` bytes read, the pictures left are kept as they are, each one written
// even where it repeats another, which costs output (within its limits) but loses nothing.
template <class BytesOf, class OffsetOf>
std::vector<Kept> NumberOnce(std::vector<Found> found, std::uint64_t budget, BytesOf bytesOf,
                             OffsetOf offsetOf) {
  std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    if (a.kind != b.kind) return a.kind < b.kind;
    return PlacedBefore(a, b);
  });
  std::vector<Kept> kept;
  std::vector<const Found*> keptFound;
  std::unordered_map<ContentKey, std::vector<std::size_t>, ContentKeyHash> byContent;
  std::vector<std::uint8_t> buffer, otherBuffer;
  const auto spend = [&](std::size_t bytes) {
    budget -= std::min<std::uint64_t>(budget, bytes);
    return budget > 0;
  };
  for (Found& f : found) {
    const ByteView bytes = bytesOf(f, buffer);
    if (spend(bytes.size())) {
      std::vector<std::size_t>& same = byContent[KeyOf(bytes)];
      const auto first = std::find_if(same.begin(), same.end(), [&](std::size_t k) {
        if (!spend(bytes.size())) return false;
        const ByteView other = bytesOf(*keptFound[k], otherBuffer);
        return std::equal(bytes.begin(), bytes.end(), other.begin(), other.end());
      });
      if (first != same.end()) {
        kept[*first].alsoAt.push_back(offsetOf(f));
        continue;
      }
      same.push_back(kept.size());
    }
    const bool atHand = bytes.data() != buffer.data();
    kept.push_back({f.kind, f.span, {}, atHand ? bytes : ByteView(), offsetOf(f), f.in, f.held});
    keptFound.push_back(&f);
  }
  return kept;
}

// One deep analysis: the input and every stream its containers hold, searched; what was found
// kept, with copies of the pictures that do not lie in the input.
class DeepSearch {
 public:
  DeepSearch(AnalysisState& state, AnalysisDisplay& display, std::span<const DeepKind> kinds,
             std::span<const DeepContainer> containers)
      : state_(state),
        display_(display),
        kinds_(kinds),
        containers_(containers),
        signatures_(SignaturesOf(kinds, containers)),
        plan_(signatures_),
        decodeLeft_(kDecodeScale * state.FileData.size() + kDecodeBase) {
    for (const DeepKind& kind : kinds) kindNames_.push_back(kind.Ext);
    for (const char* ext : RebuiltOnlyKinds()) kindNames_.push_back(ext);
    std::sort(kindNames_.begin(), kindNames_.end());
    kindNames_.erase(std::unique(kindNames_.begin(), kindNames_.end()), kindNames_.end());
  }

  void SearchInput() { Search(state_.FileData, {}); }

  std::vector<Kept> Numbered() {
    return NumberOnce(
        std::move(found_), DedupBudget(state_.FileData.size()),
        [&](const Found& f, std::vector<std::uint8_t>& buffer) {
          return f.held == npos ? state_.FileData.subspan(f.span.start, f.span.length)
                                : held_.Bytes(f.held, buffer);
        },
        [](const Found& f) { return f.place.empty() ? f.span.start : f.place.front(); });
  }

  std::string_view KindName(std::size_t kind) const { return kindNames_[kind]; }
  // A kept picture's bytes; those not at hand read into buffer.
  ByteView BytesOf(const Kept& picture, std::vector<std::uint8_t>& buffer) const {
    return picture.held == npos || held_.InMemory(picture.held) ? picture.bytes
                                                                : held_.Bytes(picture.held, buffer);
  }
  const std::set<deep::Unread>& UnreadReasons() const { return unread_; }

 private:
  // Where a buffer lies: how deep, and its place and steps from the input inward.
  struct Level {
    std::size_t depth = 0;
    std::vector<std::size_t> place;
    std::vector<std::string> in;
  };

  // What the containers of one buffer say of its bytes.
  struct Claims {
    std::vector<Span> carried;  // held by rebuilt pictures as they lie
    std::vector<Span> leftOut;  // left out of the streams handed over, from between their parts
    std::set<std::size_t> decodedStarts;
  };

  // What a container at one candidate reports, and the searches of its streams.
  class Sink final : public ContainerSink {
   public:
    Sink(DeepSearch& search, const Level& level, std::size_t at, Claims& claims)
        : search_(search), level_(level), at_(at), claims_(claims) {}

    void Stream(std::string_view step, std::size_t place, ByteView bytes) override {
      if (level_.depth + 1 > kDeepestStream) return Unreadable(Unread::kTooDeep);
      search_.Search(bytes, Inside(step, place));
    }
    void Picture(std::string_view step, std::size_t place, RebuiltPicture picture) override {
      search_.Rebuilt(Inside(step, place), std::move(picture), claims_.carried);
    }
    std::size_t DecodeAllowance() const override {
      const std::size_t live = kLiveCap - std::min(kLiveCap, search_.liveBytes_);
      return static_cast<std::size_t>(std::min<std::uint64_t>(live, search_.decodeLeft_));
    }
    void Decoded(std::size_t bytes) override {
      search_.decodeLeft_ -= std::min<std::uint64_t>(bytes, search_.decodeLeft_);
    }
    bool FirstDecodeOf(std::size_t start) override {
      return claims_.decodedStarts.insert(start).second;
    }
    void Unreadable(Unread why) override { search_.unread_.insert(why); }
    unsigned HelperThreads() const override { return search_.state_.HelperThreads; }
    void LeftOut(std::size_t start, std::size_t length) override {
      claims_.leftOut.push_back({start, length});
    }

   private:
    Level Inside(std::string_view step, std::size_t place) const {
      Level inner{level_.depth + 1, level_.place, level_.in};
      inner.place.push_back(at_);
      inner.place.push_back(place);
      inner.in.emplace_back(step);
      return inner;
    }

    DeepSearch& search_;
    const Level& level_;
    std::size_t at_;
    Claims& claims_;  // shared by every container of the buffer
  };

  // Searches one buffer: the input (depth 0), or a stream a container holds.
  void Search(ByteView data, const Level& level) {
    if (!goOn_) return;
    const bool top = level.depth == 0;
    const std::size_t live = top ? 0 : data.size();
    liveBytes_ += live;
    struct LetGo {
      std::size_t& liveBytes;
      std::size_t live;
      ~LetGo() { liveBytes -= live; }
    } letGo{liveBytes_, live};
    SearchBuffer(data, level);
  }

  void SearchBuffer(ByteView data, const Level& level) {
    const bool top = level.depth == 0;
    const Indexes indexes(plan_, data, top ? state_.HelperThreads : 0);
    if (top) state_.RowCount = signatures_.size();
    std::vector<Found> found;
    goOn_ = WalkKinds(state_, display_, data, kinds_, indexes, top, found);
    Claims claims;
    for (std::size_t c = 0; c < containers_.size() && goOn_; ++c)
      OpenContainers(data, level, c, indexes.FinderFor(kinds_.size() + c), claims);
    std::sort(claims.leftOut.begin(), claims.leftOut.end(), StartsBefore);
    std::erase_if(found, [&](const Found& f) {
      return !IsKindChosen(state_, kinds_[f.kind].Ext) || Across(f.span, claims.leftOut);
    });
    for (Found& f : Outermost(std::move(found), std::move(claims.carried))) {
      f.kind = RankOf(kinds_[f.kind].Ext);
      if (top || Hold(f, data, level)) found_.push_back(std::move(f));
    }
  }

  void OpenContainers(ByteView data, const Level& level, std::size_t c,
                      SignatureIndex::Finder finder, Claims& claims) {
    std::unique_ptr<ContainerReader> reader;
    const bool top = level.depth == 0;
    if (top) state_.RowIndex = kinds_.size() + c;
    for (std::size_t o = finder.Find(0); o != npos && goOn_; o = finder.Find(o + 1)) {
      if (top) state_.ScanOffset = o;
      try {
        if (!reader) reader = containers_[c].MakeReader(data);
        Sink sink(*this, level, o, claims);
        reader->Open(o, sink);
      } catch (const std::bad_alloc&) {
        unread_.insert(Unread::kNoMemory);
      }
      goOn_ = goOn_ && GoOnAfterCandidate(state_, display_);
    }
  }

  // A picture found in a stream: its bytes copied, for the stream goes when its search ends.
  bool Hold(Found& f, ByteView data, const Level& level) {
    const ByteView bytes = data.subspan(f.span.start, f.span.length);
    try {
      f.held = held_.Keep(bytes);
    } catch (const std::bad_alloc&) {
      unread_.insert(Unread::kNoMemory);
      return false;
    }
    f.place = level.place;
    f.place.push_back(f.span.start);
    f.in = level.in;
    return true;
  }

  void Rebuilt(Level level, RebuiltPicture picture, std::vector<Span>& carried) {
    if (!IsKindChosen(state_, picture.ext)) return;
    const std::size_t kind = RankOf(picture.ext);
    if (kind == npos) return;  // a kind no reader may build
    carried.insert(carried.end(), picture.carried.begin(), picture.carried.end());
    const Span span{0, picture.bytes.size(), picture.width, picture.height};
    const std::size_t held = held_.Keep(std::move(picture.bytes));
    found_.push_back({kind, span, std::move(level.place), std::move(level.in), held});
  }

  std::size_t RankOf(std::string_view ext) const {
    const auto at = std::lower_bound(kindNames_.begin(), kindNames_.end(), ext);
    return at != kindNames_.end() && *at == ext ? static_cast<std::size_t>(at - kindNames_.begin())
                                                : npos;
  }

  AnalysisState& state_;
  AnalysisDisplay& display_;
  std::span<const DeepKind> kinds_;
  std::span<const DeepContainer> containers_;
  std::vector<ByteView> signatures_;
  IndexPlan plan_;
  std::vector<std::string_view> kindNames_;  // every kind's extension, in order
  std::uint64_t decodeLeft_;
  std::size_t liveBytes_ = 0;  // of the streams being searched now
  bool goOn_ = true;
  std::vector<Found> found_;
  HeldPictures held_;
  std::set<deep::Unread> unread_;
};

// Each reason why containers held something that was not searched: its key for scripts and its
// words in the status sentence.
struct UnreadReason {
  std::string_view key;
  std::string_view text;
};

UnreadReason ReasonOf(Unread why) {
  switch (why) {
    case Unread::kStreamCut:
      return {"stream_cut", texts::kStreamCut};
    case Unread::kBudgetSpent:
      return {"decode_budget", texts::kDecodeBudgetSpent};
    case Unread::kTooDeep:
      return {"too_deep", texts::kContainersTooDeep};
    case Unread::kFilter:
      return {"unknown_coding", texts::kUnknownCoding};
    case Unread::kZipMethod:
      return {"zip_method", texts::kZipMethod};
    case Unread::kEncrypted:
      return {"encrypted", texts::kEncrypted};
    case Unread::kBroken:
      return {"broken_stream", texts::kBrokenStream};
    case Unread::kNoMemory:
      break;
  }
  return {"no_memory", texts::kNoMemoryForStream};
}

// Says in state what containers held that was not searched: the sentence (empty when all was)
// and the reasons' keys.
void NoteNotSearched(AnalysisState& state, const std::set<Unread>& reasons) {
  std::vector<std::string_view> parts;
  for (const Unread why : reasons) {
    const UnreadReason reason = ReasonOf(why);
    parts.push_back(reason.text);
    state.NotSearched.emplace_back(reason.key);
  }
  state.Notes = texts::NotAllSearched(parts);
}

}  // namespace

std::vector<Found> FindAll(AnalysisState& state, AnalysisDisplay& display, ByteView data,
                           std::span<const DeepKind> kinds) {
  std::vector<Found> found;
  const std::vector<ByteView> signatures = SignaturesOf(kinds, {});
  const IndexPlan plan(signatures);
  const Indexes indexes(plan, data, state.HelperThreads);
  state.RowCount = kinds.size();
  if (!state.InputShrank) WalkKinds(state, display, data, kinds, indexes, true, found);
  return found;
}

std::vector<Kept> KeepWhole(ByteView data, std::vector<Found> found) {
  return NumberOnce(
      Outermost(std::move(found)), DedupBudget(data.size()),
      [&](const Found& f, std::vector<std::uint8_t>&) {
        return data.subspan(f.span.start, f.span.length);
      },
      [](const Found& f) { return f.span.start; });
}

std::error_code RunDeepKinds(AnalysisState& state, AnalysisDisplay& display,
                             std::span<const DeepKind> kinds,
                             std::span<const DeepContainer> containers) {
  StartNumbering(state);
  DeepSearch search(state, display, kinds, containers);
  std::vector<Kept> kept;
  try {
    if (!state.InputShrank) search.SearchInput();
    kept = search.Numbered();
  } catch (const std::bad_alloc&) {
    // The candidates of a huge input, or their indexes, did not fit: nothing was written yet.
    return std::make_error_code(std::errc::not_enough_memory);
  }
  std::vector<std::uint8_t> buffer;
  bool lostHeld = false;
  for (const Kept& picture : kept) {
    if (state.StopRequested || state.InputShrank) break;
    state.PicExt = search.KindName(picture.kind);
    const PictureDetails details{picture.alsoAt, picture.span.width, picture.span.height,
                                 picture.in, picture.offset};
    ByteView bytes;
    try {
      bytes = search.BytesOf(picture, buffer);
    } catch (const std::bad_alloc&) {  // no room to read it back into
    }
    if (bytes.size() != picture.span.length) {  // the temporary file failed to give it back
      lostHeld = true;
      continue;
    }
    EmitPicture(state, display, bytes, details);
    // One read back from the temporary file is written before the buffer takes the next.
    if (bytes.data() == buffer.data()) FinishWrites(state, display);
    if (!GoOnAfterCandidate(state, display)) break;
  }
  FinishWrites(state, display);
  std::set<Unread> reasons = search.UnreadReasons();
  if (lostHeld) reasons.insert(Unread::kNoMemory);
  if (!state.StopRequested) NoteNotSearched(state, reasons);
  state.OutOfMemory = reasons.contains(Unread::kNoMemory);
  return {};
}

}  // namespace kartolov::deep
