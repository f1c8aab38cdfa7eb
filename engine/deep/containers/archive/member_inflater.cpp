/*
 * Inflates raw deflate members of an archive, each start at most once as the sink decides, and
 * remembers the stretches of input they took. A member whose size and CRC are known may be offered
 * to InflateAhead first; Inflate later takes that result, or does the exact inflation itself. If
 * the exact way fails, Inflate falls back to ordinary inflation bounded by the sink's allowance.
 */
#include "deep/containers/archive/member_inflater.h"

#include <algorithm>

#include "bytes/crc32.h"

namespace kartolov::deep {
namespace {

// Members smaller than this are inflated at their turn: handing one to a helper and taking it
// back costs about as much as inflating it.
constexpr std::size_t kSmallestAhead = std::size_t{64} << 10;

}  // namespace

bool MemberInflater::InInflatedBytes(std::size_t at) const { return stretches_.Inside(at); }

// Needs start within the data, or the subtraction wraps. Comparing with what remains avoids
// overflow in start + length: at 900 of 1000 bytes, a length of 200 ends at 1000, or sooner where
// an inflated stretch begins.
std::size_t MemberInflater::EndOf(std::size_t start, std::size_t length) const {
  return std::min(length > data_.size() - start ? data_.size() : start + length,
                  stretches_.NextStart(start, data_.size()));
}

MemberInflater::Exact MemberInflater::InflateWhole(std::size_t start, std::size_t end,
                                                   ExpectedMember expected) const {
  Exact exact{end, {}, std::nullopt, nullptr};
  exact.consumed =
      InflateExactly(data_.subspan(start, end - start), Wrapping::kRaw, expected.size, exact.bytes);
  // A CRC mismatch counts as failure, shown by an empty consumed.
  if (exact.consumed && Crc32(exact.bytes) != expected.crc) exact.consumed.reset();
  return exact;
}

std::optional<MemberInflater::Exact> MemberInflater::Whole(std::size_t start, std::size_t end,
                                                           ExpectedMember expected) {
  std::optional<Exact> exact;
  if (ahead_) exact = ahead_->Take(start);
  // Offered with other bounds than it has now (a stretch inflated since): inflated again.
  if (!exact || exact->end != end) exact = InflateWhole(start, end, expected);
  if (!exact->consumed) return std::nullopt;
  return exact;
}

// False means only that there is no room now; members passed over as too small or out of range
// return true.
bool MemberInflater::InflateAhead(std::size_t start, std::size_t length, ExpectedMember expected,
                                  ContainerSink& sink) {
  if (expected.size < kSmallestAhead || start > data_.size()) return true;
  if (!ahead_) ahead_.emplace(sink.HelperThreads(), sink.AheadMemory());
  if (!ahead_->HasRoom(expected.size)) return false;
  const std::size_t end = EndOf(start, length);
  // The job reads data_ through this, so the inflater must outlive it.
  ahead_->Offer(start, expected.size, [this, start, end, expected, prepare = sink.Preparer()] {
    Exact exact = InflateWhole(start, end, expected);
    if (exact.consumed && prepare) exact.prepared = prepare(exact.bytes);
    return exact;
  });
  return true;
}

std::optional<Inflated> MemberInflater::Inflate(std::size_t start, std::size_t length,
                                                ContainerSink& sink, std::vector<std::uint8_t>& out,
                                                std::optional<ExpectedMember> expected) {
  // Cleared first, so that no early return leaves the previous member's preparation behind.
  prepared_.reset();
  // The sink is asked last, only about starts that passed the other checks.
  if (start > data_.size() || InInflatedBytes(start) || !sink.FirstDecodeOf(start))
    return std::nullopt;
  const std::size_t end = EndOf(start, length);
  const std::size_t allowance = sink.DecodeAllowance();
  if (allowance == 0) {
    sink.Unreadable(Unread::kBudgetSpent);
    return std::nullopt;
  }
  // Within the allowance, zlib would give the same bytes, end and input taken.
  if (expected && expected->size > 0 && expected->size <= allowance) {
    if (auto exact = Whole(start, end, *expected)) {
      aside_.LetGo(out);
      out = std::move(exact->bytes);
      prepared_ = std::move(exact->prepared);
      sink.Decoded(out.size());
      stretches_.Add(start, start + *exact->consumed);
      return Inflated{*exact->consumed, true, false};
    }
  }
  const Inflated got =
      deep::Inflate(data_.subspan(start, end - start), Wrapping::kRaw, allowance, out);
  sink.Decoded(out.size());
  // Even a cut or broken member marks the input it took, so later starts inside it are refused.
  if (got.consumed > 0) stretches_.Add(start, start + got.consumed);
  if (got.limited) sink.Unreadable(Unread::kStreamCut);
  return got;
}

}  // namespace kartolov::deep
