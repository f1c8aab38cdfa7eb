#include "deep/containers/archive/member_inflater.h"

#include <algorithm>
#include <iterator>

namespace kartolov::deep {

bool MemberInflater::InInflatedBytes(std::size_t at) const {
  auto after = stretches_.upper_bound(at);
  if (after == stretches_.begin()) return false;
  return at < std::prev(after)->second;
}

std::optional<Inflated> MemberInflater::Inflate(std::size_t start, std::size_t length,
                                                ContainerSink& sink,
                                                std::vector<std::uint8_t>& out) {
  if (start > data_.size() || InInflatedBytes(start) || !sink.FirstDecodeOf(start))
    return std::nullopt;
  std::size_t end = length > data_.size() - start ? data_.size() : start + length;
  if (const auto next = stretches_.upper_bound(start); next != stretches_.end())
    end = std::min(end, next->first);
  const std::size_t allowance = sink.DecodeAllowance();
  if (allowance == 0) {
    sink.Unreadable(Unread::kBudgetSpent);
    return std::nullopt;
  }
  const Inflated got =
      deep::Inflate(data_.subspan(start, end - start), Wrapping::kRaw, allowance, out);
  sink.Decoded(out.size());
  if (got.consumed > 0) stretches_.emplace(start, start + got.consumed);
  if (got.limited) sink.Unreadable(Unread::kStreamCut);
  return got;
}

}  // namespace kartolov::deep
