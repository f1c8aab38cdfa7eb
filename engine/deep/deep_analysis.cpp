#include "deep/deep_analysis.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <system_error>
#include <unordered_map>

#include "bytes/byte_reader.h"
#include "candidate_end.h"
#include "deep/containers/decode_ahead.h"
#include "deep/gaps.h"
#include "deep/held_pictures.h"
#include "texts.h"

namespace kartolov::deep {
namespace {

// What the streams being searched, each inside the one before, may hold together, and so what
// one stream may decode to: a stream is searched whole, and growing its buffer briefly holds
// half as much again, so that memory stays within the input and 512 MiB however deep a bomb.
constexpr std::size_t kLiveCap = std::size_t{256} << 20;
constexpr std::size_t kDeepestStream = 6;
// What the readers of the input may hold in streams decoded ahead of their turn; a reader of a
// stream half what the one around it may, so that however deep they nest, all hold at most twice
// this.
constexpr std::size_t kAheadCap = std::size_t{64} << 20;
// The largest stream whose indexes are made on the helper that decoded it ahead.
constexpr std::size_t kLargestPrepared = std::size_t{4} << 20;
// The smallest buffer whose walks not made with its indexes are made by the helpers side by side
// (WalksAhead): in a smaller one a handover costs about what it saves.
constexpr std::size_t kLeastWalkedAhead = std::size_t{2} << 20;
// What one analysis may decode in all: as much again as it may write.
constexpr std::uint64_t kDecodeScale = 16;
constexpr std::uint64_t kDecodeBase = std::uint64_t{1} << 30;
// The walks one memo serves before it may begin again (MeasureCandidates).
constexpr std::size_t kMemoWalks = std::size_t{1} << 18;
// Bytes of a stream for each candidate its walks ahead may hold (WalkAhead): more candidates than
// that are left to the search, so that what is held ahead stays a small share of the streams.
constexpr std::size_t kWalkedRoom = 256;
// A container and the coding of it deep mode did not read: "7z", "AES-256".
using NotOpenedCoding = std::pair<std::string, std::string>;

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

// A summary of a picture's bytes for finding equal ones: its length and a hash of all its bytes,
// so that pictures differing anywhere are told apart at once; pictures of equal keys are then
// compared whole.
struct ContentKey {
  std::size_t length;
  std::uint64_t hash;
  bool operator==(const ContentKey&) const = default;
};

// A candidate of a signature and what its kind's walk (and data check) found there: a picture,
// or a span of length 0 where none.
struct Walked {
  std::size_t at;
  Span span;
};

// Where one signature lies in [from, to) of a buffer, found by an index of the bytes from `from`
// on: a part of an input (--range) marks and looks at only its own stretch.
class StretchFinder {
 public:
  StretchFinder(SignatureIndex::Finder finder, std::size_t from, std::size_t to)
      : finder_(finder), from_(from), to_(to) {}

  // The first place at or after at; npos if none.
  std::size_t Find(std::size_t at) {
    if (at >= to_) return npos;
    const std::size_t q = finder_.Find(at < from_ ? 0 : at - from_);
    return q == npos || q >= to_ - from_ ? npos : q + from_;
  }
  std::size_t size() const { return finder_.size(); }
  // The same, no further than before `end`.
  StretchFinder Before(std::size_t end) const {
    return StretchFinder(finder_, from_, std::min(to_, end));
  }

 private:
  SignatureIndex::Finder finder_;
  std::size_t from_;
  std::size_t to_;
};

// The plan's indexes over one buffer, all marked in one pass; within a part, over the stretch
// where candidates may begin and as far past it as a signature reaches. Where they were made on
// a helper ahead of the buffer's search, also what the kinds' walks found at each signature's
// candidates (none for a signature left to the search).
struct Indexes final : PreparedSearch {
  const IndexPlan& plan;
  ByteView data;
  std::size_t from = 0;
  std::size_t to = npos;
  std::vector<SignatureIndex> indexes;
  std::vector<std::optional<std::vector<Walked>>> walked;  // by the signature asked
  std::optional<ContentKey> wholeKey;  // made ahead with them, where a picture is all of the data

  Indexes(const IndexPlan& plan, ByteView data, unsigned helperThreads, std::size_t from = 0,
          std::size_t to = npos)
      : plan(plan),
        data(data),
        from(std::min(from, data.size())),
        to(std::max(this->from, std::min(to, data.size()))),
        indexes(SignatureIndex::Again(plan.empty, Marked(), helperThreads)) {}

  StretchFinder FinderFor(std::size_t asked) const {
    const auto [index, slot] = plan.slotOf[asked];
    return StretchFinder(indexes[index].FinderFor(slot), from, to);
  }
  const std::vector<Walked>* WalkedAt(std::size_t asked) const {
    return asked < walked.size() && walked[asked] ? &*walked[asked] : nullptr;
  }

 private:
  ByteView Marked() const {
    std::size_t longest = 0;
    for (const ByteView signature : plan.signatures) longest = std::max(longest, signature.size());
    return data.subspan(from, std::min(data.size() - from, to - from + longest));
  }
};

// Whether the index looks for the row's signature: not for one opened by the input's name or
// only at the start of its data.
bool Indexed(const DeepContainer& container) {
  return container.NamedBy == nullptr && container.OnlyAt == kAnywhere;
}

std::vector<ByteView> SignaturesOf(std::span<const DeepKind> kinds,
                                   std::span<const DeepContainer> containers) {
  std::vector<ByteView> signatures;
  for (const DeepKind& kind : kinds)
    signatures.insert(signatures.end(), kind.Signatures.begin(), kind.Signatures.end());
  for (const DeepContainer& container : containers)
    if (Indexed(container)) signatures.push_back(container.Signature);
  return signatures;
}

// For each container row, the number of its signature among all (the kinds' first); rows opened
// by the input's name, which have none, get npos.
std::vector<std::size_t> SignatureNumbers(std::size_t kindSignatures,
                                          std::span<const DeepContainer> containers) {
  std::vector<std::size_t> numbers;
  std::size_t next = kindSignatures;
  for (const DeepContainer& container : containers)
    numbers.push_back(Indexed(container) ? next++ : npos);
  return numbers;
}

// Whether the input's name ends with a row's NamedBy, in any case.
bool NameSays(std::string_view name, const char* end) {
  const std::string_view wanted(end);
  if (name.size() < wanted.size()) return false;
  const std::string_view tail = name.substr(name.size() - wanted.size());
  return std::equal(tail.begin(), tail.end(), wanted.begin(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
  });
}

std::size_t EndOf(const Span& span) { return span.start + span.length; }

bool StartsBefore(const Span& a, const Span& b) { return a.start < b.start; }

// The ranges of a buffer that streams handed over hold as they lie there (a tar's files): the
// buffer's own walks and containers pass over the candidates inside them, which the streams'
// searches find.
class LeftToStreams {
 public:
  void Add(std::size_t start, std::size_t length) {
    if (length == 0) return;
    std::size_t& end = ends_[start];
    end = std::max(end, start + length);
  }
  // The end of a range that holds the place; npos where none does.
  std::size_t EndAround(std::size_t at) const {
    const auto after = ends_.upper_bound(at);
    return after == ends_.begin() || std::prev(after)->second <= at ? npos
                                                                    : std::prev(after)->second;
  }

 private:
  std::map<std::size_t, std::size_t> ends_;  // by start, the end
};

// What the search of a buffer passes over: the candidates lying whole inside a window of it (a
// partition), which the window's own search walks, and those beginning in bytes left to streams
// (*left, which may grow as containers open).
struct PassedOver {
  std::span<const Span> windows;  // in order, apart
  const LeftToStreams* left = nullptr;

  // Where the search goes on after the candidate at `at` of a signature of `size` bytes; npos
  // where it walks it.
  std::size_t ResumeAt(std::size_t at, std::size_t size) const {
    const auto after = std::upper_bound(windows.begin(), windows.end(), at,
                                        [](std::size_t o, const Span& w) { return o < w.start; });
    if (after != windows.begin() && at + size <= EndOf(*std::prev(after)))
      return EndOf(*std::prev(after)) - size + 1;
    return left ? left->EndAround(at) : npos;
  }
};

// The finder's first candidate at or after from that the search does not pass over.
std::size_t FirstNotPassed(StretchFinder& finder, const PassedOver& passed, std::size_t from) {
  for (std::size_t o = finder.Find(from); o != npos; o = finder.Find(from)) {
    const std::size_t resume = passed.ResumeAt(o, finder.size());
    if (resume == npos) return o;
    from = resume;
  }
  return npos;
}

// The candidates at offsets [from, to) of the data.
struct Stretch {
  std::size_t from = 0;
  std::size_t to = npos;
};

// Runs the kind's walk (and its data check) at each candidate the finder gives in the stretch,
// handing each candidate and the picture found there, if any, to each(at, span); gives false
// where each did. With no kind (a container's signature), only the candidates.
//
// A memo grows with every walk, by a hundred bytes or more for each tiny picture. Past kMemoWalks
// walks it begins again at the first candidate beyond every picture found since it began: the
// chains of pictures nested in each other stay remembered, and what a walk may read again is at
// most one chain for each kMemoWalks candidates.
template <class Each>
bool MeasureCandidates(ByteView data, const DeepKind* kind, StretchFinder finder, Stretch stretch,
                       const PassedOver& passed, Each each) {
  WalkMemo memo;                     // what this signature's walks found, for the ones after them
  std::size_t walks = 0, reach = 0;  // since the memo began; the furthest end found since
  StretchFinder inside = finder.Before(stretch.to);
  for (std::size_t o = FirstNotPassed(inside, passed, stretch.from); o != npos;
       o = FirstNotPassed(inside, passed, o + 1)) {
    if (++walks > kMemoWalks && o >= reach) {
      memo = WalkMemo();
      walks = 1;
    }
    std::optional<Span> span = kind ? kind->Measure(data, o, &memo) : std::nullopt;
    if (span) {
      reach = std::max(reach, EndOf(*span));
      if (kind->Check && !kind->Check(data.subspan(span->start, span->length))) span.reset();
    }
    if (!each(o, span)) return false;
  }
  return true;
}

// How many candidates the walks of a stretch made ahead may hold.
std::size_t MostWalked(ByteView data, Stretch stretch) {
  return (std::min(stretch.to, data.size()) - stretch.from) / kWalkedRoom + 16;
}

// One signature's candidates in the stretch and what the walks found there, walked ahead of the
// search (on a helper); nothing where they are more than MostWalked: that stretch is then walked
// by the search.
std::optional<std::vector<Walked>> WalkAhead(ByteView data, const DeepKind* kind,
                                             StretchFinder finder, Stretch stretch,
                                             const PassedOver& passed = {}) {
  const std::size_t most = MostWalked(data, stretch);
  std::vector<Walked> walked;
  const bool all =
      MeasureCandidates(data, kind, finder, stretch, passed, [&](std::size_t o, const auto& span) {
        walked.push_back({o, span ? *span : Span{}});
        return walked.size() <= most;
      });
  if (!all) return std::nullopt;
  return walked;
}

// Walks ahead (WalkAhead) each signature of every kind chosen, into indexes.walked, and lists the
// candidates of the containers' signatures after them.
void WalkKindsAhead(Indexes& indexes, std::span<const DeepKind> kinds,
                    const AnalysisOptions& options) {
  std::size_t asked = 0;
  for (const DeepKind& kind : kinds) {
    const bool chosen = IsKindChosen(options, kind.Ext);
    for (std::size_t s = 0; s < kind.Signatures.size(); ++s, ++asked)
      indexes.walked.push_back(chosen ? WalkAhead(indexes.data, &kind, indexes.FinderFor(asked), {})
                                      : std::nullopt);
  }
  for (; asked < indexes.plan.slotOf.size(); ++asked)
    indexes.walked.push_back(WalkAhead(indexes.data, nullptr, indexes.FinderFor(asked), {}));
}

// Hands each candidate of a signature of `size` bytes that the walks made ahead found, less those
// the search passes over, and the picture there, if any, to each(at, span); gives false where
// each did.
template <class Each>
bool Replay(const std::vector<Walked>& walked, const PassedOver& passed, std::size_t size,
            Each each) {
  for (const Walked& w : walked)
    if (passed.ResumeAt(w.at, size) == npos &&
        !each(w.at, w.span.length != 0 ? std::optional(w.span) : std::nullopt))
      return false;
  return true;
}

// The walks of a large buffer's candidates made on the helper threads while the search takes
// what they found, in its order: each signature's candidates in stretches of the data, each
// walked with a memo of its own, so that a chain running on into the next stretch is walked
// again there, at most once for each stretch. What the results not yet taken may hold is bounded;
// a stretch with more candidates than MostWalked, or not begun at its turn, is walked by the
// search.
class WalksAhead {
 public:
  // data: the indexed bytes and any after them that a picture may run on into; passed: what the
  // search passes over, which must not change while this lives.
  WalksAhead(ByteView data, const Indexes& indexes, std::span<const DeepKind> kinds,
             const AnalysisOptions& options, unsigned helpers, const PassedOver& passed)
      : data_(data),
        indexes_(indexes),
        passed_(passed),
        stretch_(
            std::clamp<std::size_t>((indexes.to - indexes.from) / (kStretchesPerHelper * helpers),
                                    kLeastStretch, kMostStretch)),
        stretches_((indexes.to - indexes.from + stretch_ - 1) / stretch_),
        ahead_(helpers, kWalksAheadMemory) {
    std::size_t asked = 0;
    for (const DeepKind& kind : kinds) {
      const bool chosen = IsKindChosen(options, kind.Ext);
      for (std::size_t s = 0; s < kind.Signatures.size(); ++s, ++asked)
        for (std::size_t n = 0; chosen && n < stretches_; ++n) jobs_.push_back({&kind, asked, n});
    }
    OfferMore();
  }

  // The stretch of the data whose candidates are walked (a part's, within a split), and the
  // stretches' length in it: the n-th begins n times this after its start.
  std::size_t First() const { return indexes_.from; }
  std::size_t End() const { return indexes_.to; }
  std::size_t StretchBytes() const { return stretch_; }

  // What the walks found among the candidates of signature `asked` in the stretch that begins at
  // from; nothing where the search is to walk them.
  std::optional<std::vector<Walked>> Take(std::size_t asked, std::size_t from) {
    std::optional<std::optional<std::vector<Walked>>> got =
        ahead_.Take(asked * stretches_ + (from - First()) / stretch_);
    OfferMore();
    if (!got) return std::nullopt;
    return std::move(*got);
  }

 private:
  // A buffer is cut into about this many stretches per helper, so that the helpers' shares even
  // out, each at least kLeastStretch long, and at most kMostStretch, whose pictures' room
  // (MostWalked) then fits kWalksAheadMemory many times over.
  static constexpr std::size_t kStretchesPerHelper = 2;
  static constexpr std::size_t kLeastStretch = std::size_t{4} << 20;
  static constexpr std::size_t kMostStretch = std::size_t{64} << 20;
  static constexpr std::size_t kWalksAheadMemory = std::size_t{16} << 20;

  struct Job {
    const DeepKind* kind;
    std::size_t asked;
    std::size_t stretch;
  };

  // Offers the next stretches in order while there is room for what they may find.
  void OfferMore() {
    for (; next_ < jobs_.size(); ++next_) {
      const Job& job = jobs_[next_];
      const std::size_t from = First() + job.stretch * stretch_;
      const Stretch stretch{from, std::min(End(), from + stretch_)};
      const std::size_t room = MostWalked(data_, stretch) * sizeof(Walked);
      if (!ahead_.HasRoom(room)) return;
      ahead_.Offer(job.asked * stretches_ + job.stretch, room,
                   [data = data_, kind = job.kind, finder = indexes_.FinderFor(job.asked), stretch,
                    passed = passed_] { return WalkAhead(data, kind, finder, stretch, passed); });
    }
  }

  ByteView data_;
  const Indexes& indexes_;
  PassedOver passed_;
  std::size_t stretch_;
  std::size_t stretches_;
  std::vector<Job> jobs_;
  std::size_t next_ = 0;  // the first job not yet offered
  DecodeAhead<std::optional<std::vector<Walked>>> ahead_;
};

// Runs the kind's walk at each candidate of the signature asked, handing each picture to
// add(kind, span); gives false when the analysis must stop. Each candidate's PumpEvents says
// progress, where the input's search stands: in the input itself (top), at this candidate. Where
// the walks were made ahead, with the indexes or by the helpers now (ahead), it takes what they
// found instead.
template <class Add>
bool WalkSignature(AnalysisState& state, AnalysisDisplay& display, ByteView data,
                   std::span<const DeepKind> kinds, KindRow kind, const Indexes& indexes,
                   std::size_t asked, WalksAhead* ahead, const PassedOver& passed,
                   SearchProgress& progress, std::size_t shownAt, Add& add) {
  const auto found = [&](std::size_t o, const std::optional<Span>& span) {
    if (shownAt != npos) progress.offset = shownAt + o;
    if (span) add(kind, *span);
    return GoOnAfterCandidate(state, display, progress);
  };
  const StretchFinder finder = indexes.FinderFor(asked);
  const std::size_t size = finder.size();
  if (const std::vector<Walked>* walked = indexes.WalkedAt(asked))
    return Replay(*walked, passed, size, found);
  if (!ahead) return MeasureCandidates(data, &kinds[kind], finder, {}, passed, found);
  for (std::size_t from = ahead->First(); from < ahead->End(); from += ahead->StretchBytes()) {
    const Stretch stretch{from, std::min(ahead->End(), from + ahead->StretchBytes())};
    const std::optional<std::vector<Walked>> walked = ahead->Take(asked, from);
    if (!(walked ? Replay(*walked, passed, size, found)
                 : MeasureCandidates(data, &kinds[kind], finder, stretch, passed, found)))
      return false;
  }
  return true;
}

// Runs the walk of every kind chosen at each candidate of each of its signatures in data (less
// those inside the windows), handing each picture to add(kind, span); gives false when the
// analysis must stop. A kind not chosen is not walked: its pictures would be dropped before any
// other one is measured against them. data may go on past the bytes indexed: a picture that
// begins in them is measured on into it.
template <class Add>
bool WalkKinds(AnalysisState& state, AnalysisDisplay& display, ByteView data,
               std::span<const DeepKind> kinds, const Indexes& indexes, WalksAhead* ahead,
               const PassedOver& passed, SearchProgress& progress, std::size_t shownAt, Add add) {
  std::size_t asked = 0;  // the signature's place among those of every kind
  for (KindRow kind = 0; kind < kinds.size(); ++kind) {
    const bool chosen = IsKindChosen(state.Options, kinds[kind].Ext);
    for (std::size_t s = 0; s < kinds[kind].Signatures.size(); ++s, ++asked) {
      if (shownAt != npos) progress.step = asked;
      if (chosen && !WalkSignature(state, display, data, kinds, kind, indexes, asked, ahead, passed,
                                   progress, shownAt, add))
        return false;
    }
  }
  return true;
}

// Leaves of items the pictures that lie inside no other one nor inside a range a rebuilt picture
// carries, by place; of two at one place the longer. spanOf and kindOf tell an item's picture.
// With keepInner, those inside another picture stay too, unless they are all of it or, of its kind,
// end where it ends: that is its own body (the metafile after a placeable WMF's header). The
// result then gives for each item left the span of the innermost one before it that holds it
// (length 0: none), else it is empty.
template <class Items, class SpanOf, class KindOf>
std::vector<Span> KeepOutermost(Items& items, std::vector<Span> carried, SpanOf spanOf,
                                KindOf kindOf, bool keepInner = false) {
  using Item = typename Items::value_type;
  std::sort(items.begin(), items.end(), [&](const Item& x, const Item& y) {
    const Span a = spanOf(x), b = spanOf(y);
    if (a.start != b.start) return a.start < b.start;
    if (EndOf(a) != EndOf(b)) return EndOf(a) > EndOf(b);
    return kindOf(x) < kindOf(y);
  });
  std::sort(carried.begin(), carried.end(), StartsBefore);
  std::size_t reach = 0;  // the furthest end of any picture that starts at or before this one
  bool any = false;
  auto carrier = carried.begin();
  std::size_t carriedReach = 0;
  std::vector<Span> holders;
  // The pictures kept that may hold the next ones, each inside the one before it: the one that
  // reaches furthest stays at the bottom, so one holds the next whenever it lies inside any.
  std::vector<std::pair<Span, KindRow>> open;
  auto out = items.begin();
  for (auto item = items.begin(); item != items.end(); ++item) {
    const Span span = spanOf(*item);
    for (; carrier != carried.end() && carrier->start <= span.start; ++carrier)
      carriedReach = std::max(carriedReach, EndOf(*carrier));
    const std::size_t end = EndOf(span);
    const bool inside = any && end <= reach;
    if ((inside && !keepInner) || end <= carriedReach) continue;  // inside one before it
    if (keepInner) {
      while (!open.empty() && EndOf(open.back().first) < end) open.pop_back();
      const Span holder = inside ? open.back().first : Span{};
      if (inside && EndOf(holder) == end &&
          (holder.start == span.start || open.back().second == kindOf(*item)))
        continue;
      holders.push_back(holder);
      open.emplace_back(span, kindOf(*item));
    }
    reach = std::max(reach, end);
    any = true;
    *out++ = std::move(*item);
  }
  items.erase(out, items.end());
  return holders;
}

// Whether the span holds a byte of one of the ranges (which lie apart, in order).
bool Across(const Span& span, const std::vector<Span>& ranges) {
  // The last range that starts before the span ends.
  auto after = std::lower_bound(ranges.begin(), ranges.end(), EndOf(span),
                                [](const Span& r, std::size_t end) { return r.start < end; });
  return after != ranges.begin() && EndOf(*std::prev(after)) > span.start;
}

// The ranges in order, those that overlap or touch joined into one.
std::vector<Span> Joined(std::vector<Span> ranges) {
  std::sort(ranges.begin(), ranges.end(), StartsBefore);
  std::vector<Span> joined;
  for (const Span& r : ranges) {
    if (!joined.empty() && r.start <= EndOf(joined.back()))
      joined.back().length = std::max(EndOf(joined.back()), EndOf(r)) - joined.back().start;
    else
      joined.push_back(r);
  }
  return joined;
}

bool PlaceBefore(std::span<const std::size_t> a, std::span<const std::size_t> b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

// The innermost file of a file system that a stream lies in: its path ("" where none) and
// whether it was deleted.
struct FileOrigin {
  std::string name;
  bool deleted = false;
  std::size_t depth = 0;  // how many steps lead into the file, its own the last
};

// Whether a picture found at place, from the file origin, names its bytes rather than the one
// that does now: a picture found through a file wins over one carved where no file says so,
// else the first in the order of numbering.
bool NamesBefore(std::span<const std::size_t> place, const FileOrigin& origin,
                 std::span<const std::size_t> now, const FileOrigin& nowOrigin) {
  if (origin.name.empty() != nowOrigin.name.empty()) return !origin.name.empty();
  return PlaceBefore(place, now);
}

// Pictures of one content found in streams or rebuilt, with one copy held: the first in the
// order of numbering, and how many lie at each place in the input (every picture of a stream
// lies at its outermost container's place there).
struct HeldGroup {
  KindRow kind = 0;
  Span span;  // the first one's, in its stream
  std::size_t held = npos;
  ContentKey key;  // of its bytes, taken once
  // The first one's place for numbering: the outermost container's place in the input, the
  // place of the stream inside it, and so on, to the picture's offset in the innermost stream.
  std::vector<std::size_t> place;
  std::vector<std::string> in;  // the containers' steps, from the input inward
  std::vector<std::pair<std::size_t, std::size_t>> at;  // (place in the input, how many)
  FileOrigin origin;           // the file system's file the first one came from
  std::size_t inInput = npos;  // with a part: where the first one lies in the input, if there
  // With KeepInner, the group of the picture around the first one in its stream or rebuilt
  // picture; none: it lies inside no other.
  const HeldGroup* holder = nullptr;
};

// A picture to number: one in the input, or the first of a group held.
struct Entry {
  KindRow kind = 0;
  Span span;
  const HeldGroup* group = nullptr;  // none: it lies in the input at span.start
  Span holder;                       // of one in the input inside another one there; length 0: none

  std::span<const std::size_t> Place() const {
    return group ? std::span<const std::size_t>(group->place) : std::span(&span.start, 1);
  }
  // Whether it begins the file it lies in, in no container inside that file: it is that file.
  bool StartsFile() const {
    return group && !group->origin.name.empty() && group->in.size() == group->origin.depth &&
           group->span.start == 0;
  }
};

// The order of numbering: where a picture lies in the input, or its containers' places.
bool PlacedBefore(const Entry& a, const Entry& b) { return PlaceBefore(a.Place(), b.Place()); }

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

// One more word into a running hash.
std::uint64_t AddWord(std::uint64_t hash, std::uint64_t word) {
  return std::rotl(hash ^ MixWord(word), 27) * 5 + 0x52DCE729;
}

std::uint64_t WordAt(ByteView bytes, std::size_t at) {
  std::uint64_t word;
  std::memcpy(&word, bytes.data() + at, 8);  // the caller checked 8 bytes are left
  return word;
}

ContentKey KeyOf(ByteView picture) {
  // Four lanes of words side by side, whose multiplications overlap, then one.
  constexpr std::size_t kLanes = 4;
  std::array<std::uint64_t, kLanes> lanes{};
  std::size_t at = 0;
  for (; picture.size() - at >= 8 * kLanes; at += 8 * kLanes)
    for (std::size_t l = 0; l < kLanes; ++l)
      lanes[l] = AddWord(lanes[l], WordAt(picture, at + 8 * l));
  std::uint64_t hash = picture.size();
  for (const std::uint64_t lane : lanes) hash = AddWord(hash, lane);
  for (; picture.size() - at >= 8; at += 8) hash = AddWord(hash, WordAt(picture, at));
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

// Whether the walks made ahead with the indexes found a picture that is all of their data.
bool IsAllOfIt(const Indexes& indexes) {
  for (const std::optional<std::vector<Walked>>& walked : indexes.walked) {
    if (!walked) continue;
    for (const Walked& w : *walked)
      if (w.span.start == 0 && w.span.length == indexes.data.size()) return true;
  }
  return false;
}

// What finding equal pictures may read: a few times the input, and plenty for what small inputs
// and the streams of containers hold.
std::uint64_t DedupBudget(std::size_t inputSize) {
  return 4 * std::uint64_t{inputSize} + (std::uint64_t{1} << 30);
}

// The other places of a kept picture, in the order of numbering: by kind, then by place, so that
// within one kind they rise. A group's places come all at once, so each kind's run of them is
// put in order when the next kind's begins and at the end.
class OtherPlaces {
 public:
  explicit OtherPlaces(KindRow kind) : kind_(kind) {}

  // Those of entry; own: it is the kept picture, whose first place is its own.
  void Add(Kept& kept, const Entry& entry, bool own) {
    std::vector<std::size_t>& also = kept.alsoAt;
    if (entry.kind != kind_) {
      Order(kept);
      kind_ = entry.kind;
      from_ = also.size();
    }
    if (!entry.group) {
      if (!own) also.push_back(entry.span.start);
      return;
    }
    bool skip = own;
    for (auto [place, count] : entry.group->at) {
      if (skip && place == entry.group->place.front()) {
        --count;
        skip = false;
      }
      also.insert(also.end(), count, place);
    }
  }
  void Order(Kept& kept) {
    std::vector<std::size_t>& also = kept.alsoAt;
    const auto from = also.begin() + static_cast<std::ptrdiff_t>(from_);
    if (!std::is_sorted(from, also.end())) std::sort(from, also.end());
  }

 private:
  KindRow kind_;
  std::size_t from_ = 0;  // where the places of this kind begin
};

// Gives each picture kept that lies inside another one the one kept of that one's bytes: of the
// one around it in the input, or of the group around it in a stream or a rebuilt picture.
// keptOf gives for each entry the picture kept of its bytes.
void NameHolders(std::vector<Kept>& kept, const std::vector<const Entry*>& keptEntry,
                 const std::vector<Entry>& entries, const std::vector<std::size_t>& keptOf) {
  const auto inner = [](const Entry* e) {
    return e->group ? e->group->holder != nullptr : e->holder.length != 0;
  };
  if (std::none_of(keptEntry.begin(), keptEntry.end(), inner)) return;
  std::map<std::pair<std::size_t, std::size_t>, std::size_t> keptAt;  // by start and length
  std::map<const HeldGroup*, std::size_t> keptOfGroup;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].group)
      keptOfGroup.emplace(entries[i].group, keptOf[i]);
    else
      keptAt.emplace(std::pair(entries[i].span.start, entries[i].span.length), keptOf[i]);
  }
  for (std::size_t k = 0; k < kept.size(); ++k) {
    const Entry& e = *keptEntry[k];
    if (!inner(&e)) continue;
    if (e.group) {
      const auto at = keptOfGroup.find(e.group->holder);
      if (at != keptOfGroup.end()) kept[k].inside = at->second;
      continue;
    }
    const auto at = keptAt.find({e.holder.start, e.holder.length});
    if (at != keptAt.end()) kept[k].inside = at->second;
  }
}

// The picture kept is named after e, which holds the same bytes and was found through a file
// system's file where the kept one was not: e's steps, path and place are its own from now on,
// and its place before becomes one where it also lies.
void TakeNaming(Kept& kept, const Entry& e) {
  std::vector<std::size_t>& also = kept.alsoAt;
  const auto taken = std::find(also.begin(), also.end(), e.Place().front());
  if (taken != also.end()) *taken = kept.offset;
  kept.offset = e.Place().front();
  kept.in = e.group->in;
  kept.name = e.group->origin.name;
  kept.deleted = e.group->origin.deleted;
  kept.startsFile = e.StartsFile();
}

// Numbers what was found, by kind and then place, and keeps each distinct content once: the
// others become places where it also lies. bytesOf(entry, buffer) gives a picture's bytes (read
// into buffer where they are not at hand).
//
// Pictures kept lie in no other one, but they may overlap (copies of one picture repeated at a
// period shorter than itself), so reading each whole to find equal ones could cost far more than
// the data: past `budget` bytes read, the pictures left are kept as they are, each one written
// even where it repeats another, which costs output (within its limits) but loses nothing.
template <class BytesOf>
std::vector<Kept> NumberOnce(std::vector<Entry> entries, std::uint64_t budget, BytesOf bytesOf) {
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.kind != b.kind) return a.kind < b.kind;
    return PlacedBefore(a, b);
  });
  std::vector<Kept> kept;
  std::vector<const Entry*> keptEntry;
  std::vector<std::size_t> keptOf;  // per entry: the picture kept of its bytes
  std::vector<OtherPlaces> others;
  std::unordered_map<ContentKey, std::vector<std::size_t>, ContentKeyHash> byContent;
  std::vector<std::uint8_t> buffer, otherBuffer;
  const auto spend = [&](std::size_t bytes) {
    budget -= std::min<std::uint64_t>(budget, bytes);
    return budget > 0;
  };
  for (const Entry& e : entries) {
    const ByteView bytes = bytesOf(e, buffer);
    if (spend(bytes.size())) {
      std::vector<std::size_t>& same = byContent[e.group ? e.group->key : KeyOf(bytes)];
      const auto first = std::find_if(same.begin(), same.end(), [&](std::size_t k) {
        if (!spend(bytes.size())) return false;
        const ByteView other = bytesOf(*keptEntry[k], otherBuffer);
        return std::equal(bytes.begin(), bytes.end(), other.begin(), other.end());
      });
      if (first != same.end()) {
        others[*first].Add(kept[*first], e, false);
        if (e.group && !e.group->origin.name.empty() && kept[*first].name.empty())
          TakeNaming(kept[*first], e);
        keptOf.push_back(*first);
        continue;
      }
      same.push_back(kept.size());
    }
    const bool atHand = bytes.data() != buffer.data();
    kept.push_back({e.kind,
                    e.span,
                    {},
                    atHand ? bytes : ByteView(),
                    e.Place().front(),
                    e.group ? e.group->in : std::vector<std::string>{},
                    e.group ? e.group->origin.name : std::string(),
                    e.group && e.group->origin.deleted,
                    e.StartsFile(),
                    e.group ? e.group->held : npos,
                    npos,
                    {e.Place().begin(), e.Place().end()},
                    e.group ? e.group->inInput : e.span.start});
    keptEntry.push_back(&e);
    keptOf.push_back(kept.size() - 1);
    others.emplace_back(e.kind).Add(kept.back(), e, true);
  }
  for (std::size_t k = 0; k < kept.size(); ++k) others[k].Order(kept[k]);
  NameHolders(kept, keptEntry, entries, keptOf);
  return kept;
}

// The room one more element of v takes: a vector grows by doubling.
template <class T>
std::size_t RoomForOneMore(const std::vector<T>& v) {
  return v.size() < v.capacity() ? 0 : sizeof(T) * std::max<std::size_t>(1, v.capacity());
}

// What the walks found in one buffer, until what lies inside others is dropped: each picture's
// start and shape, the shapes (kind, length, size in pixels) each stored once, for a stream of
// tiny pictures holds millions. Their room is counted against the held memory while they live.
class Spots {
  static constexpr int kShapeBits = 24;
  static constexpr std::size_t kMaxShapes = std::size_t{1} << kShapeBits;

 public:
  struct Shape {
    KindRow kind;
    std::size_t length;
    std::uint32_t width;
    std::uint32_t height;
    bool operator==(const Shape&) const = default;
  };
  // Its start in the high 40 bits, its shape in the low 24.
  struct Spot {
    std::uint64_t bits;
    std::size_t Start() const { return static_cast<std::size_t>(bits >> kShapeBits); }
    std::uint32_t Shape() const { return static_cast<std::uint32_t>(bits & (kMaxShapes - 1)); }
  };

  explicit Spots(HeldPictures& held) : held_(held) {}
  ~Spots() { held_.UncountRecords(counted_); }
  Spots(const Spots&) = delete;
  Spots& operator=(const Spots&) = delete;

  // Gives false, keeping nothing, when there is no room for it.
  bool Add(KindRow kind, const Span& span) {
    const Shape shape{kind, span.length, span.width, span.height};
    if (span.start >= std::uint64_t{1} << (64 - kShapeBits)) return false;
    if (shapes_.empty() || !(shapes_[last_] == shape)) {
      const auto known = shapeOf_.find(shape);
      if (known != shapeOf_.end()) {
        last_ = known->second;
      } else {
        if (shapes_.size() == kMaxShapes || !Count(kShapeRoom + RoomForOneMore(shapes_)))
          return false;
        last_ = static_cast<std::uint32_t>(shapes_.size());
        shapes_.push_back(shape);
        shapeOf_.emplace(shape, last_);
      }
    }
    if (!Count(sizeof(Spot))) return false;
    spots_.push_back({std::uint64_t{span.start} << kShapeBits | last_});
    return true;
  }

  // Leaves those that lie across none of the ranges left out and inside no other picture nor
  // carried range, by place; one across a range left out still holds what lies inside it (a
  // thumbnail of a photo split by a chunk header is found again in the photo the stream holds).
  // With keepInner, those inside other pictures too, and for each the span of the one around
  // it, as deep::KeepOutermost gives them.
  std::vector<Span> KeepOutermost(const std::vector<Span>& leftOut, std::vector<Span> carried,
                                  bool keepInner) {
    std::erase_if(spots_, [&](const Spot& spot) {
      if (!Across(SpanOf(spot), leftOut)) return false;
      carried.push_back(SpanOf(spot));
      return true;
    });
    return deep::KeepOutermost(
        spots_, std::move(carried), [&](const Spot& spot) { return SpanOf(spot); },
        [&](const Spot& spot) { return shapes_[spot.Shape()].kind; }, keepInner);
  }

  const std::deque<Spot>& All() const { return spots_; }
  KindRow KindOf(const Spot& spot) const { return shapes_[spot.Shape()].kind; }
  Span SpanOf(const Spot& spot) const {
    const Shape& shape = shapes_[spot.Shape()];
    return {spot.Start(), shape.length, shape.width, shape.height};
  }

 private:
  // A shape's entry in the table and in the index of them.
  static constexpr std::size_t kShapeRoom = 2 * sizeof(Shape) + 4 * sizeof(void*);

  struct ShapeHash {
    std::size_t operator()(const Shape& shape) const {
      return std::hash<std::size_t>()(shape.length * 0x9E3779B97F4A7C15ull ^ shape.kind ^
                                      (std::uint64_t{shape.width} << 32 | shape.height));
    }
  };

  bool Count(std::size_t bytes) {
    if (!held_.CountRecords(bytes)) return false;
    counted_ += bytes;
    return true;
  }

  HeldPictures& held_;
  std::size_t counted_ = 0;
  std::deque<Spot> spots_;  // grows without moving what it holds
  std::vector<Shape> shapes_;
  std::unordered_map<Shape, std::uint32_t, ShapeHash> shapeOf_;
  std::uint32_t last_ = 0;  // the shape of the last one added
};

// One deep analysis: the input and every stream its containers hold, searched; what was found
// kept, with one copy of each content of the pictures that do not lie in the input.
class DeepSearch {
 public:
  DeepSearch(AnalysisState& state, AnalysisDisplay& display, std::span<const DeepKind> kinds,
             std::span<const DeepContainer> containers, std::size_t heldMemory)
      : state_(state),
        display_(display),
        kinds_(kinds),
        containers_(containers),
        signatures_(SignaturesOf(kinds, containers)),
        signatureOf_(SignatureNumbers(SignaturesOf(kinds, {}).size(), containers)),
        plan_(signatures_),
        progress_{0, signatures_.size(), 0, state.FileData.size()},
        decodeLeft_(kDecodeScale * state.FileData.size() + kDecodeBase),
        held_(heldMemory) {}

  void SearchInput() {
    Level input;
    input.inputAt = 0;
    Search(state_.FileData, input, nullptr, nullptr);
  }

  std::vector<Kept> Numbered() {
    std::vector<Entry> entries;
    entries.reserve(groups_.size() + found_.size());
    for (const HeldGroup& group : groups_) entries.push_back({group.kind, group.span, &group, {}});
    for (std::size_t i = 0; i < found_.size(); ++i) {
      const Found& f = found_[i];
      entries.push_back({f.kind, f.span, nullptr, holders_.empty() ? Span{} : holders_[i]});
    }
    found_ = {};
    holders_ = {};
    // A part writes every copy it finds: which one a whole analysis keeps, gathering decides.
    const std::uint64_t budget = state_.Options.Part ? 0 : DedupBudget(state_.FileData.size());
    return NumberOnce(std::move(entries), budget,
                      [&](const Entry& e, std::vector<std::uint8_t>& buffer) {
                        return e.group ? held_.Bytes(e.group->held, buffer)
                                       : state_.FileData.subspan(e.span.start, e.span.length);
                      });
  }

  std::string_view KindName(KindRow kind) const { return kinds_[kind].Ext; }
  // A kept picture's bytes; those not at hand read into buffer.
  ByteView BytesOf(const Kept& picture, std::vector<std::uint8_t>& buffer) const {
    return picture.held == npos || held_.InMemory(picture.held) ? picture.bytes
                                                                : held_.Bytes(picture.held, buffer);
  }
  const std::set<deep::Unread>& UnreadReasons() const { return unread_; }
  const std::set<NotOpenedCoding>& NotOpenedCodings() const { return notOpened_; }
  // Where the input's search stood when it ended.
  const SearchProgress& Progress() const { return progress_; }

 private:
  // Where a buffer lies: how deep, and its place and steps from the input inward.
  struct Level {
    std::size_t depth = 0;
    std::vector<std::size_t> place;
    std::vector<std::string> in;
    FileOrigin origin;  // the innermost file system's file it lies in
    // A window (a partition) is bytes of the buffer around it, searched as its own in place of
    // that buffer's search of them: its places are the buffer's, from `base` there on.
    bool window = false;
    std::size_t base = 0;
    std::size_t inputAt = npos;  // where it begins in the input, where it is the input's bytes

    // The place of what lies at `offset` in this buffer, after the places of the ones around it.
    std::size_t PlaceOf(std::size_t offset) const { return base + offset; }
  };

  // What the containers of one buffer say of its bytes.
  struct Claims {
    std::vector<Span> carried;      // held by rebuilt pictures, or by streams split, as they lie
    std::vector<Span> leftOut;      // left out of the streams handed over, from between their parts
    std::size_t leftOutSorted = 0;  // how many of leftOut are in order, by start
    std::set<std::size_t> decodedStarts;
    std::vector<Span> windows;  // handed as windows (partitions) and searched there
    LeftToStreams leftToStreams;
    // In a part, the fragments of each picture rebuilt, by place in the input: whether such a
    // picture lies in a file, and so is none, the file system's part knows (PartClaims).
    std::vector<PartClaims::Ranges> rebuiltPieces;

    bool CrossesLeftOut(std::size_t start, std::size_t length) {
      if (leftOutSorted != leftOut.size()) {
        std::sort(leftOut.begin(), leftOut.end(), StartsBefore);
        leftOutSorted = leftOut.size();
      }
      // The last range left out that begins before the end: headers do not overlap each other.
      const auto after = std::partition_point(leftOut.begin(), leftOut.end(), [&](const Span& s) {
        return s.start - start < length || s.start < start;
      });
      return after != leftOut.begin() && std::prev(after)->start + std::prev(after)->length > start;
    }
  };

  // What a container at one candidate reports, and the searches of its streams.
  class Sink final : public ContainerSink {
   public:
    Sink(DeepSearch& search, ByteView data, const Level& level, std::size_t at, Claims& claims)
        : search_(search), data_(data), level_(level), at_(at), claims_(claims) {}

    void Stream(std::string_view step, std::size_t place, ByteView bytes) override {
      if (level_.depth + 1 > kDeepestStream) return Unreadable(Unread::kTooDeep);
      search_.Search(bytes, Inside(step, place), nullptr, nullptr);
    }
    void HandOver(std::string_view step, std::size_t place, std::vector<std::uint8_t>& bytes,
                  std::unique_ptr<PreparedSearch> prepared) override {
      if (level_.depth + 1 > kDeepestStream) return Unreadable(Unread::kTooDeep);
      search_.Search(bytes, Inside(step, place), &bytes,
                     dynamic_cast<const Indexes*>(prepared.get()));
    }
    void StreamInPlace(std::string_view step, std::size_t place, std::size_t start,
                       ByteView bytes) override {
      claims_.leftToStreams.Add(start, bytes.size());
      Stream(step, place, bytes);
    }
    SearchPreparer Preparer() const override {
      // Made on a helper already: its marking takes no more threads. A large stream's is left to
      // the analysing thread, which marks it with all the helpers, sooner. The kinds' walks (the
      // JPEGs' scans decoded with them, which cost far more), the containers' candidates and the
      // key of a picture that is all of the stream are made there too.
      return [&plan = search_.plan_, kinds = search_.kinds_, &options = search_.state_.Options](
                 ByteView bytes) -> std::unique_ptr<PreparedSearch> {
        if (bytes.size() > kLargestPrepared) return nullptr;
        auto indexes = std::make_unique<Indexes>(plan, bytes, 0);
        WalkKindsAhead(*indexes, kinds, options);
        if (IsAllOfIt(*indexes)) indexes->wholeKey = KeyOf(bytes);
        return indexes;
      };
    }
    // A window's place is where it lies in the data.
    void Part(std::string_view step, std::size_t place, ByteView bytes) override {
      const auto first = reinterpret_cast<std::uintptr_t>(data_.data());
      const auto at = reinterpret_cast<std::uintptr_t>(bytes.data());
      if (at < first || at - first > data_.size() || bytes.size() > data_.size() - (at - first))
        return Stream(step, place, bytes);  // not bytes of the data: a stream of its own
      if (level_.depth + 1 > kDeepestStream) return Unreadable(Unread::kTooDeep);
      const std::size_t from = at - first;
      claims_.windows.push_back({from, bytes.size()});
      Level inner{level_.depth + 1,
                  level_.place,
                  level_.in,
                  level_.origin,
                  true,
                  level_.PlaceOf(from),
                  level_.inputAt == npos ? npos : level_.inputAt + from};
      inner.in.emplace_back(step);
      // Measured on past its end in the data: a picture across it is found once, here.
      search_.Search(bytes, inner, nullptr, nullptr, data_.subspan(from));
    }
    void File(std::string_view step, std::size_t place, ByteView bytes, FileFacts facts) override {
      if (level_.depth + 1 > kDeepestStream) return Unreadable(Unread::kTooDeep);
      Level inner = Inside(step, place);
      inner.origin = {std::string(facts.path), facts.deleted, inner.in.size()};
      search_.Search(bytes, inner, nullptr, nullptr);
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
    void NotOpened(std::string_view container, std::string_view coding) override {
      search_.notOpened_.emplace(container, coding);
    }
    unsigned HelperThreads() const override { return search_.state_.Options.HelperThreads; }
    std::size_t AheadMemory() const override {
      return HelperThreads() > 0 ? kAheadCap >> level_.depth : 0;
    }
    void LeftOut(std::size_t start, std::size_t length) override {
      claims_.leftOut.push_back({start, length});
    }
    bool CrossesLeftOut(std::size_t start, std::size_t length) override {
      return claims_.CrossesLeftOut(start, length);
    }
    void Holds(std::size_t start, std::size_t length) override {
      claims_.carried.push_back({start, length});
    }

   private:
    Level Inside(std::string_view step, std::size_t place) const {
      Level inner{level_.depth + 1, level_.place, level_.in, level_.origin};
      inner.place.push_back(level_.PlaceOf(at_));
      inner.place.push_back(place);
      inner.in.emplace_back(step);
      return inner;
    }

    DeepSearch& search_;
    ByteView data_;  // the buffer whose container this is
    const Level& level_;
    std::size_t at_;
    Claims& claims_;  // shared by every container of the buffer
  };

  // Searches one buffer: the input (depth 0), a stream a container holds (in *own where its
  // reader lets it go; its indexes in *prepared where they were made on a helper), or a window
  // of the buffer around it, whose pictures are measured in `measured` (its bytes and those
  // after them there; empty: the buffer's bytes only).
  void Search(ByteView data, const Level& level, std::vector<std::uint8_t>* own,
              const Indexes* prepared, ByteView measured = {}) {
    if (!goOn_) return;
    // A window is bytes of the input or of a stream counted already.
    const std::size_t live = level.depth == 0 || level.window ? 0 : data.size();
    liveBytes_ += live;
    struct LetGo {
      std::size_t& liveBytes;
      std::size_t live;
      ~LetGo() { liveBytes -= live; }
    } letGo{liveBytes_, live};
    SearchBuffer(data, level, own, prepared, measured.empty() ? data : measured);
  }

  void SearchBuffer(ByteView data, const Level& level, std::vector<std::uint8_t>* own,
                    const Indexes* prepared, ByteView measured) {
    const bool top = level.depth == 0;
    // The input and its partitions, which the parts of a split share out by place.
    const bool split = state_.Options.Part && level.inputAt != npos;
    const auto [from, to] =
        split ? PartIn(level.inputAt) : std::pair<std::size_t, std::size_t>(0, npos);
    Claims claims;
    std::vector<std::unique_ptr<ContainerReader>> readers(containers_.size());
    OpenAtStart(data, level, claims, from, to);
    const std::vector<Span> windows = Joined(std::move(claims.windows));
    if (from == 0) PrepareAtStart(data, level, claims, readers);
    std::optional<Indexes> made;
    if (!prepared || prepared->data.data() != data.data() || prepared->data.size() != data.size())
      made.emplace(plan_, data, state_.Options.HelperThreads, from, to);
    const Indexes& indexes = made ? *made : *prepared;
    const PassedOver passed{windows, &claims.leftToStreams};
    const std::vector<std::size_t> firsts = FirstCandidates(indexes, passed);
    PrepareReaders(data, level, firsts, claims, readers);
    Spots spots(held_);
    // Where files lie in the data as they are, they are searched through their streams alone.
    const bool inPlaceFirst = HoldsFilesInPlace(indexes);
    if (!inPlaceFirst) Walk(measured, level, indexes, {windows}, spots);
    for (std::size_t c = 0; c < containers_.size() && goOn_; ++c) {
      const DeepContainer& row = containers_[c];
      if (Indexed(row)) {
        OpenContainers(data, level, c, indexes, firsts[c], passed, claims, std::move(readers[c]));
      } else if (row.NamedBy && top && from == 0 && to > 0 &&
                 NameSays(state_.InputName, row.NamedBy)) {
        OpenOnce(data, level, c, 0, claims);
      }
    }
    if (inPlaceFirst && goOn_) Walk(measured, level, indexes, passed, spots);
    if ((top || level.window) && goOn_)
      RebuildFragments(data, level, indexes, windows, spots, claims);
    std::sort(claims.leftOut.begin(), claims.leftOut.end(), StartsBefore);
    if (split) NoteClaims(level, spots, claims, from, to);
    const std::vector<Span> holders =
        spots.KeepOutermost(claims.leftOut, std::move(claims.carried), state_.Options.KeepInner);
    if (!top)
      return HoldSpots(measured, level, spots, holders, nullptr, own,
                       indexes.wholeKey ? &*indexes.wholeKey : nullptr);
    for (std::size_t i = 0; i < spots.All().size(); ++i) {
      const Spots::Spot& spot = spots.All()[i];
      KeepFound({spots.KindOf(spot), spots.SpanOf(spot)}, holders.empty() ? Span{} : holders[i]);
    }
  }

  // The rows that begin only at the data's start (partition tables, file systems), opened
  // before the walks: the partitions they hand are searched as windows, which the walks and the
  // other containers of the data then pass over.
  // In a part, [from, to) of the data is the part's: a file system is read by the part that
  // holds its signature, a partition table by every part.
  void OpenAtStart(ByteView data, const Level& level, Claims& claims, std::size_t from,
                   std::size_t to) {
    for (std::size_t c = 0; c < containers_.size() && goOn_; ++c) {
      const DeepContainer& row = containers_[c];
      const bool ours = row.OpenedByEveryPart || (row.OnlyAt >= from && row.OnlyAt < to);
      if (row.OnlyAt != kAnywhere && ours && ByteReader(data).Matches(row.OnlyAt, row.Signature))
        OpenOnce(data, level, c, row.OnlyAt, claims);
    }
  }

  // The part's stretch [from, to) in a buffer that begins at inputAt in the input.
  std::pair<std::size_t, std::size_t> PartIn(std::size_t inputAt) const {
    const InputPart& part = *state_.Options.Part;
    const auto relative = [&](std::uint64_t at) {
      return at <= inputAt ? std::size_t{0}
                           : static_cast<std::size_t>(std::min<std::uint64_t>(at - inputAt, npos));
    };
    const std::uint64_t end = part.start + std::min(part.length, ~std::uint64_t{0} - part.start);
    return {relative(part.start), relative(end)};
  }

  // What the other parts need of a buffer split among them (PartClaims): the pictures that run on
  // past this part's end, the bytes held that lie not all in it, and every range left out.
  void NoteClaims(const Level& level, const Spots& spots, const Claims& claims, std::size_t from,
                  std::size_t to) {
    PartClaims noted{level.in, {}, {}, {}, claims.rebuiltPieces};
    const auto add = [&](PartClaims::Ranges& ranges, const Span& span) {
      ranges.emplace_back(level.inputAt + span.start, span.length);
    };
    for (const Spots::Spot& spot : spots.All()) {
      const Span span = spots.SpanOf(spot);
      if (EndOf(span) > to) add(noted.spans, span);
      // Dropped here, it still holds what lies inside it.
      if (Across(span, claims.leftOut)) add(noted.carried, span);
    }
    for (const Span& held : claims.carried)
      if (held.start < from || EndOf(held) > to) add(noted.carried, held);
    for (const Span& left : claims.leftOut) add(noted.leftOut, left);
    if (!noted.spans.empty() || !noted.carried.empty() || !noted.leftOut.empty() ||
        !noted.rebuilt.empty())
      state_.Claims.push_back(std::move(noted));
  }

  // The pictures of the input, or of a partition of it, that gaps of other clusters broke, put
  // back together by content on the grid of the volume at its start.
  void RebuildFragments(ByteView data, const Level& level, const Indexes& indexes,
                        std::span<const Span> windows, const Spots& spots, Claims& claims) {
    std::vector<Span> whole;
    for (const Spots::Spot& spot : spots.All()) whole.push_back(spots.SpanOf(spot));
    std::vector<Span> runEnds = claims.leftOut;
    std::sort(runEnds.begin(), runEnds.end(), StartsBefore);
    // One whose fragment ends where a file system's file jumps to its next run lies in that file,
    // which was searched already.
    const auto inAFile = [&](const RebuiltPicture& picture) {
      for (std::size_t i = 0; i + 1 < picture.carried.size(); ++i)
        if (Across({EndOf(picture.carried[i]) - 1, 1}, runEnds)) return true;
      return false;
    };
    for (RebuiltPicture& picture : ReassembleAll(
             data, whole, CandidatesOf(".png", indexes, windows),
             CandidatesOf(".jpg", indexes, windows), CandidatesOf(".gif", indexes, windows))) {
      if (inAFile(picture)) continue;
      Level inner{level.depth + 1, level.place, level.in, level.origin};
      inner.place.push_back(level.PlaceOf(picture.carried.front().start));
      inner.place.push_back(0);
      inner.in.emplace_back("fragments");
      if (!state_.Options.Part || level.inputAt == npos) {
        Rebuilt(inner, std::move(picture), claims.carried);
        continue;
      }
      PartClaims::Ranges& pieces = claims.rebuiltPieces.emplace_back();
      for (const Span& piece : picture.carried)
        pieces.emplace_back(level.inputAt + piece.start, piece.length);
      std::vector<Span> heldWhenGathered;  // what it holds is dropped when the parts are gathered
      Rebuilt(inner, std::move(picture), heldWhenGathered);
    }
  }

  // The index's candidates of the kind's first signature outside the windows; none for a kind
  // not chosen.
  NextCandidate CandidatesOf(std::string_view ext, const Indexes& indexes,
                             std::span<const Span> windows) const {
    const KindRow row = RowOf(kinds_, ext);
    if (row == npos || !IsKindChosen(state_.Options, ext)) return {};
    std::size_t signature = 0;
    for (KindRow r = 0; r < row; ++r) signature += kinds_[r].Signatures.size();
    return [finder = indexes.FinderFor(signature), passed = PassedOver{windows}](
               std::size_t from) mutable { return FirstNotPassed(finder, passed, from); };
  }

  // Whether a signature of a format whose files lie in it as they are is in the data.
  bool HoldsFilesInPlace(const Indexes& indexes) const {
    for (std::size_t c = 0; c < containers_.size(); ++c)
      if (containers_[c].HandsOverInPlace && indexes.FinderFor(signatureOf_[c]).Find(0) != npos)
        return true;
    return false;
  }

  // Runs the walks of the kinds over data, into spots, passing over what the search does; a
  // large buffer's walks not made with its indexes are made by the helpers side by side.
  void Walk(ByteView data, const Level& level, const Indexes& indexes, const PassedOver& passed,
            Spots& spots) {
    std::optional<WalksAhead> ahead;
    const unsigned helpers = state_.Options.HelperThreads;
    if (helpers > 0 && data.size() >= kLeastWalkedAhead && indexes.walked.empty())
      ahead.emplace(data, indexes, kinds_, state_.Options, helpers, passed);
    goOn_ = WalkKinds(state_, display_, data, kinds_, indexes, ahead ? &*ahead : nullptr, passed,
                      progress_, level.inputAt, [&](KindRow kind, const Span& span) {
                        if (!spots.Add(kind, span)) unread_.insert(Unread::kTooManyPictures);
                      });
  }

  // Holds what the walks found in a stream, or in a rebuilt picture's bytes, at their places
  // there. With KeepInner, each with the group of the one around it (holders, as KeepOutermost
  // gives them), else outer: the rebuilt picture, which the one that is all of data is itself.
  // A picture that is the whole stream keeps the stream's buffer (*own, where given), where it
  // holds no more.
  void HoldSpots(ByteView data, const Level& level, const Spots& spots,
                 const std::vector<Span>& holders, const HeldGroup* outer,
                 std::vector<std::uint8_t>* own = nullptr, const ContentKey* wholeKey = nullptr) {
    std::map<std::pair<std::size_t, std::size_t>, const HeldGroup*> groupAt;  // by start, length
    for (const Span& holder : holders)
      if (holder.length != 0) groupAt.emplace(std::pair(holder.start, holder.length), outer);
    for (std::size_t i = 0; i < spots.All().size(); ++i) {
      const Spots::Spot& spot = spots.All()[i];
      const Span span = spots.SpanOf(spot);
      const Span around = holders.empty() ? Span{} : holders[i];
      const auto holder = groupAt.find({around.start, around.length});
      const HeldGroup* group = outer;
      if (!outer || span.length != data.size()) {
        place_ = level.place;
        place_.push_back(level.PlaceOf(span.start));
        const bool whole = own && span.length == own->size() && own->capacity() == own->size();
        group = Hold(spots.KindOf(spot), span, data.subspan(span.start, span.length),
                     whole ? own : nullptr, place_, level,
                     holder != groupAt.end() ? holder->second : outer,
                     span.length == data.size() ? wholeKey : nullptr);
      }
      const auto own = groupAt.find({span.start, span.length});
      if (own != groupAt.end()) own->second = group;
    }
  }

  // Where each indexed container row's signature first lies in the buffer (npos: nowhere, or a
  // row not indexed), from the list made with the indexes where there is one.
  std::vector<std::size_t> FirstCandidates(const Indexes& indexes, const PassedOver& passed) const {
    std::vector<std::size_t> firsts(containers_.size(), npos);
    for (std::size_t c = 0; c < containers_.size(); ++c) {
      if (!Indexed(containers_[c])) continue;
      StretchFinder finder = indexes.FinderFor(signatureOf_[c]);
      const std::vector<Walked>* listed = indexes.WalkedAt(signatureOf_[c]);
      if (!listed) {
        firsts[c] = FirstNotPassed(finder, passed, 0);
        continue;
      }
      const auto first = std::find_if(listed->begin(), listed->end(), [&](const Walked& w) {
        return passed.ResumeAt(w.at, finder.size()) == npos;
      });
      if (first != listed->end()) firsts[c] = first->at;
    }
    return firsts;
  }

  // The readers of one buffer's containers whose signature lies at its start, made before its
  // indexes are marked where there are helper threads, and prepared there: that is the first
  // candidate the indexes would give, and what they decode ahead begins sooner (a .docx that is
  // the input).
  void PrepareAtStart(ByteView data, const Level& level, Claims& claims,
                      std::vector<std::unique_ptr<ContainerReader>>& readers) {
    if (state_.Options.HelperThreads == 0) return;
    for (std::size_t c = 0; c < containers_.size(); ++c)
      if (Indexed(containers_[c]) && ByteReader(data).Matches(0, containers_[c].Signature))
        Prepare(data, level, c, 0, claims, readers[c]);
  }

  // The other readers of the buffer's containers, made before its kinds' walks where there are
  // helper threads and prepared at their first candidates (firsts), so that what they decode
  // ahead decodes while the walks run; the others are made at their first candidates.
  void PrepareReaders(ByteView data, const Level& level, std::span<const std::size_t> firsts,
                      Claims& claims, std::vector<std::unique_ptr<ContainerReader>>& readers) {
    if (state_.Options.HelperThreads == 0) return;
    for (std::size_t c = 0; c < containers_.size(); ++c)
      if (!readers[c] && firsts[c] != npos) Prepare(data, level, c, firsts[c], claims, readers[c]);
  }

  void Prepare(ByteView data, const Level& level, std::size_t c, std::size_t first, Claims& claims,
               std::unique_ptr<ContainerReader>& reader) {
    try {
      reader = containers_[c].MakeReader(data);
      Sink sink(*this, data, level, first, claims);
      reader->Prepare(first, sink);
    } catch (const std::bad_alloc&) {
      reader.reset();  // made again at its first candidate, which then says what failed
    }
  }

  // Opens the row's containers at each candidate of its signature, from the first one: those
  // listed with the indexes where they were, else the index's.
  void OpenContainers(ByteView data, const Level& level, std::size_t c, const Indexes& indexes,
                      std::size_t first, const PassedOver& passed, Claims& claims,
                      std::unique_ptr<ContainerReader> reader) {
    const bool shown = level.inputAt != npos;
    if (shown) progress_.step = signatureOf_[c];
    const auto open = [&](std::size_t o) {
      if (shown) progress_.offset = level.inputAt + o;
      try {
        if (!reader) reader = containers_[c].MakeReader(data);
        Sink sink(*this, data, level, o, claims);
        reader->Open(o, sink);
      } catch (const std::bad_alloc&) {
        unread_.insert(Unread::kNoMemory);
      }
      goOn_ = goOn_ && GoOnAfterCandidate(state_, display_, progress_);
    };
    StretchFinder finder = indexes.FinderFor(signatureOf_[c]);
    // What the search passes over may grow as containers open (a tar's files): asked each time.
    if (const std::vector<Walked>* listed = indexes.WalkedAt(signatureOf_[c])) {
      for (auto w = listed->begin(); w != listed->end() && goOn_; ++w)
        if (passed.ResumeAt(w->at, finder.size()) == npos) open(w->at);
      return;
    }
    for (std::size_t o = first; o != npos && goOn_; o = FirstNotPassed(finder, passed, o + 1))
      open(o);
  }

  // A row opened at one place of the data only: at the input's first byte by its name, or where
  // its signature lies from its data's start.
  void OpenOnce(ByteView data, const Level& level, std::size_t c, std::size_t at, Claims& claims) {
    try {
      Sink sink(*this, data, level, at, claims);
      containers_[c].MakeReader(data)->Open(at, sink);
    } catch (const std::bad_alloc&) {
      unread_.insert(Unread::kNoMemory);
    }
  }

  // holder: with KeepInner, the span of the picture around it (length 0: none).
  void KeepFound(const Found& found, const Span& holder) {
    const bool inner = state_.Options.KeepInner;
    if (!held_.CountRecords(RoomForOneMore(found_) + (inner ? RoomForOneMore(holders_) : 0))) {
      unread_.insert(Unread::kTooManyPictures);
      return;
    }
    found_.push_back(found);
    if (inner) holders_.push_back(holder);
  }

  // A picture from a stream or rebuilt, at place: one more place of the same bytes held before,
  // or a copy of its own (moved from *own where given), for the stream goes when its search ends.
  // level: the stream's, for its steps and file. holder: with KeepInner, the group of the
  // picture around it. known: the key of its bytes, where it was made ahead. Gives its group,
  // null when there was no room for it.
  const HeldGroup* Hold(KindRow kind, const Span& span, ByteView bytes,
                        std::vector<std::uint8_t>* own, const std::vector<std::size_t>& place,
                        const Level& level, const HeldGroup* holder,
                        const ContentKey* known = nullptr) {
    const ContentKey content = known ? *known : KeyOf(bytes);
    const std::uint64_t key = GroupKey(kind, span, content);
    // A part holds every copy on its own (see Numbered).
    const auto [first, last] =
        state_.Options.Part ? std::pair(groupOf_.end(), groupOf_.end()) : groupOf_.equal_range(key);
    for (auto same = first; same != last; ++same) {
      HeldGroup& group = groups_[same->second];
      if (group.kind != kind || group.span.length != span.length ||
          group.span.width != span.width || group.span.height != span.height)
        continue;
      const ByteView other = held_.Bytes(group.held, buffer_);
      if (!std::equal(bytes.begin(), bytes.end(), other.begin(), other.end())) continue;
      AddPlace(group, span, place, level, holder);
      return &group;
    }
    std::size_t room = kGroupRoom + HeldPictures::kEntryBytes + place.size() * sizeof(place[0]);
    for (const std::string& step : level.in) room += sizeof(step) + step.capacity();
    room += level.origin.name.capacity();
    if (!held_.CountRecords(room)) {
      unread_.insert(Unread::kTooManyPictures);
      return nullptr;
    }
    std::size_t held;
    try {
      held = own ? held_.Keep(std::move(*own)) : held_.Keep(bytes);
    } catch (const std::bad_alloc&) {
      held_.UncountRecords(room);
      unread_.insert(Unread::kNoMemory);
      return nullptr;
    }
    groupOf_.emplace(key, groups_.size());
    const std::size_t inInput = level.inputAt == npos ? npos : level.inputAt + span.start;
    groups_.push_back({kind,
                       span,
                       held,
                       content,
                       place,
                       level.in,
                       {{place.front(), 1}},
                       level.origin,
                       inInput,
                       holder});
    return &groups_.back();
  }

  // One more place of a group's bytes: counted with the ones before at the same place in the
  // input, and the group's first if it names the bytes before that one (NamesBefore).
  void AddPlace(HeldGroup& group, const Span& span, const std::vector<std::size_t>& place,
                const Level& level, const HeldGroup* holder) {
    if (group.at.back().first == place.front()) {
      ++group.at.back().second;
    } else if (held_.CountRecords(RoomForOneMore(group.at))) {
      group.at.emplace_back(place.front(), 1);
    } else {
      unread_.insert(Unread::kTooManyPictures);
      return;
    }
    if (!NamesBefore(place, level.origin, group.place, group.origin)) return;
    group.span = span;
    group.place = place;
    group.in = level.in;
    group.origin = level.origin;
    group.holder = holder;
  }

  // The summary of a held picture's bytes by which equal ones are found.
  static std::uint64_t GroupKey(KindRow kind, const Span& span, const ContentKey& content) {
    return content.hash ^
           MixWord(kind ^ std::uint64_t{span.width} << 40 ^ std::uint64_t{span.height} << 16);
  }

  void Rebuilt(Level level, RebuiltPicture picture, std::vector<Span>& carried) {
    if (!IsKindChosen(state_.Options, picture.ext)) return;
    const KindRow kind = RowOf(kinds_, picture.ext);
    if (kind == npos) return;  // a kind no reader may build
    carried.insert(carried.end(), picture.carried.begin(), picture.carried.end());
    const Span span{0, picture.bytes.size(), picture.width, picture.height};
    const bool inner = state_.Options.KeepInner;
    const HeldGroup* group = Hold(kind, span, picture.bytes, inner ? nullptr : &picture.bytes,
                                  level.place, level, nullptr);
    if (inner && group) HoldInside(picture.bytes, level, group);
  }

  // With KeepInner, the pictures the walks find inside a rebuilt one (an icon's PNG frames),
  // held with its steps after its place; those inside no other lie inside it, its group.
  void HoldInside(ByteView bytes, const Level& level, const HeldGroup* group) {
    if (!goOn_) return;
    const Indexes indexes(plan_, bytes, 0);
    Spots spots(held_);
    Walk(bytes, Level{}, indexes, {}, spots);
    const std::vector<Span> holders = spots.KeepOutermost({}, {}, true);
    HoldSpots(bytes, level, spots, holders, group);
  }

  // A group's record, its place in the index of them, and a first place in the input.
  static constexpr std::size_t kGroupRoom =
      sizeof(HeldGroup) + 4 * sizeof(void*) + sizeof(std::pair<std::size_t, std::size_t>);

  AnalysisState& state_;
  AnalysisDisplay& display_;
  std::span<const DeepKind> kinds_;
  std::span<const DeepContainer> containers_;
  std::vector<ByteView> signatures_;      // the kinds', then the containers'
  std::vector<std::size_t> signatureOf_;  // of each container row (SignatureNumbers)
  IndexPlan plan_;
  SearchProgress progress_;  // where the input's search stands
  std::uint64_t decodeLeft_;
  std::size_t liveBytes_ = 0;  // of the streams being searched now
  bool goOn_ = true;
  HeldPictures held_;
  std::vector<Found> found_;   // in the input
  std::vector<Span> holders_;  // with KeepInner, for each of found_ the span around it
  std::deque<HeldGroup> groups_;
  std::unordered_multimap<std::uint64_t, std::size_t> groupOf_;  // by GroupKey
  std::vector<std::size_t> place_;    // the place of the picture being held
  std::vector<std::uint8_t> buffer_;  // for a held copy read back to compare
  std::set<deep::Unread> unread_;
  std::set<NotOpenedCoding> notOpened_;
};

// Each reason why containers held something that was not searched: its key for scripts and its
// words in the status sentence.
struct UnreadReason {
  std::string_view key;
  std::string_view text;
};

UnreadReason ReasonOf(Unread why, const texts::Texts& words) {
  switch (why) {
    case Unread::kStreamCut:
      return {"stream_cut", words.streamCut};
    case Unread::kBudgetSpent:
      return {"decode_budget", words.decodeBudgetSpent};
    case Unread::kTooDeep:
      return {"too_deep", words.containersTooDeep};
    case Unread::kFilter:
      return {"unknown_coding", words.unknownCoding};
    case Unread::kZipMethod:
      return {"zip_method", words.zipMethod};
    case Unread::kEncrypted:
      return {"encrypted", words.encrypted};
    case Unread::kBroken:
      return {"broken_stream", words.brokenStream};
    case Unread::kLongChain:
      return {"long_chain", words.longFilterChain};
    case Unread::kTooManyPictures:
      return {"too_many_pictures", words.tooManyPictures};
    case Unread::kNoMemory:
      break;
  }
  return {"no_memory", words.noMemoryForStream};
}

// Says in state what containers held that was not searched: the sentence (empty when all was)
// and the reasons' keys ("not_opened:7z:AES-256" for each coding not read).
void NoteNotSearched(AnalysisState& state, const std::set<Unread>& reasons,
                     const std::set<NotOpenedCoding>& notOpened) {
  const texts::Texts& words = *state.Options.Words;
  std::vector<std::string_view> parts;
  for (const Unread why : reasons) {
    const UnreadReason reason = ReasonOf(why, words);
    parts.push_back(reason.text);
    state.NotSearched.emplace_back(reason.key);
  }
  std::string codings;
  for (const auto& [container, coding] : notOpened) {
    if (!codings.empty()) codings += ", ";
    codings += container + " (" + coding + ")";
    state.NotSearched.push_back("not_opened:" + container + ":" + coding);
  }
  const std::string notOpenedPart = texts::Fill(words.notOpened, {codings});
  if (!notOpened.empty()) parts.push_back(notOpenedPart);
  state.Notes = texts::NotAllSearched(parts, words);
}

}  // namespace

KindRow RowOf(std::span<const DeepKind> kinds, std::string_view ext) {
  const auto at = std::lower_bound(kinds.begin(), kinds.end(), ext,
                                   [](const DeepKind& kind, std::string_view wanted) {
                                     return std::string_view(kind.Ext) < wanted;
                                   });
  return at != kinds.end() && std::string_view(at->Ext) == ext
             ? static_cast<KindRow>(at - kinds.begin())
             : npos;
}

std::vector<Found> FindAll(AnalysisState& state, AnalysisDisplay& display, ByteView data,
                           std::span<const DeepKind> kinds) {
  std::vector<Found> found;
  const std::vector<ByteView> signatures = SignaturesOf(kinds, {});
  const IndexPlan plan(signatures);
  const Indexes indexes(plan, data, state.Options.HelperThreads);
  SearchProgress progress{0, signatures.size(), 0, data.size()};
  if (!state.InputShrank) {
    WalkKinds(state, display, data, kinds, indexes, nullptr, {}, progress, 0,
              [&](KindRow kind, const Span& span) {
                found.push_back({kind, span});
              });
  }
  return found;
}

std::vector<Kept> KeepWhole(ByteView data, std::vector<Found> found) {
  KeepOutermost(
      found, {}, [](const Found& f) { return f.span; }, [](const Found& f) { return f.kind; });
  std::vector<Entry> entries;
  entries.reserve(found.size());
  for (const Found& f : found) entries.push_back({f.kind, f.span, nullptr, {}});
  return NumberOnce(std::move(entries), DedupBudget(data.size()),
                    [&](const Entry& e, std::vector<std::uint8_t>&) {
                      return data.subspan(e.span.start, e.span.length);
                    });
}

namespace {

// What the picture's file and lines say of it, but the picture it lies inside; in a part, what
// gathering the parts needs too.
PictureDetails DetailsOf(const Kept& picture, bool inPart) {
  PictureDetails details{
      picture.alsoAt, picture.span.width, picture.span.height, picture.in,         picture.offset,
      std::string(),  picture.name,       picture.deleted,     picture.startsFile, {},
      std::nullopt};
  if (inPart) {
    details.place = picture.place;
    if (picture.at != npos) details.at = picture.at;
  }
  return details;
}

// The file names the pictures that hold others will get, as EmitPicture numbers and names them;
// none where no picture lies inside another.
std::vector<std::string> NamesOfHolders(const AnalysisOptions& options,
                                        const std::vector<Kept>& kept, const DeepSearch& search) {
  std::vector<std::string> names;
  if (std::none_of(kept.begin(), kept.end(), [](const Kept& k) { return k.inside != npos; }))
    return names;
  std::int64_t number = 0;
  PictureNames taken;
  for (const Kept& picture : kept) {
    const std::string_view ext = search.KindName(picture.kind);
    const bool chosen = IsChosen(options, ext, picture.span.length);
    names.push_back(
        chosen ? PictureFileName(options, taken, ++number, ext, DetailsOf(picture, false)) : "");
  }
  return names;
}

}  // namespace

std::error_code RunDeepKinds(AnalysisState& state, AnalysisDisplay& display,
                             std::span<const DeepKind> kinds,
                             std::span<const DeepContainer> containers, std::size_t heldMemory) {
  StartNumbering(state);
  DeepSearch search(state, display, kinds, containers, heldMemory);
  std::vector<Kept> kept;
  std::vector<std::string> names;
  try {
    if (!state.InputShrank) search.SearchInput();
    kept = search.Numbered();
    names = NamesOfHolders(state.Options, kept, search);
  } catch (const std::bad_alloc&) {
    // The candidates of a huge input, or their indexes, did not fit: nothing was written yet.
    return std::make_error_code(std::errc::not_enough_memory);
  }
  std::vector<std::uint8_t> buffer;
  bool lostHeld = false;
  for (const Kept& picture : kept) {
    if (state.StopRequested || state.InputShrank) break;
    PictureDetails details = DetailsOf(picture, state.Options.Part.has_value());
    if (picture.inside != npos) details.inside = names[picture.inside];
    ByteView bytes;
    try {
      bytes = search.BytesOf(picture, buffer);
    } catch (const std::bad_alloc&) {  // no room to read it back into
    }
    if (bytes.size() != picture.span.length) {  // the temporary file failed to give it back
      lostHeld = true;
      continue;
    }
    EmitPicture(state, display, search.KindName(picture.kind), bytes, std::move(details));
    // One read back from the temporary file is written before the buffer takes the next.
    if (bytes.data() == buffer.data()) FinishWrites(state, display);
    if (!GoOnAfterCandidate(state, display, search.Progress())) break;
  }
  FinishWrites(state, display);
  std::set<Unread> reasons = search.UnreadReasons();
  if (lostHeld) reasons.insert(Unread::kNoMemory);
  if (!state.StopRequested) NoteNotSearched(state, reasons, search.NotOpenedCodings());
  state.OutOfMemory = reasons.contains(Unread::kNoMemory);
  return {};
}

}  // namespace kartolov::deep
