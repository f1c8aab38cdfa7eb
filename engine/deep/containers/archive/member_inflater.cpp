#include "deep/containers/archive/member_inflater.h"

#include <algorithm>

namespace kartolov::deep {

bool MemberInflater::InInflatedBytes(std::size_t at) const { return stretches_.Inside(at); }

std::optional<Inflated> MemberInflater::Inflate(std::size_t start, std::size_t length,
                                                ContainerSink& sink,
                                                std::vector<std::uint8_t>& out) {
  if (start > data_.size() || InInflatedBytes(start) || !sink.FirstDecodeOf(start))
    return std::nullopt;
  const std::size_t end = std::min(length > data_.size() - start ? data_.size() : start + length,
                                   stretches_.NextStart(start, data_.size()));
  const std::size_t allowance = sink.DecodeAllowance();
  if (allowance == 0) {
    sink.Unreadable(Unread::kBudgetSpent);
    return std::nullopt;
  }
  const Inflated got =
      deep::Inflate(data_.subspan(start, end - start), Wrapping::kRaw, allowance, out);
  sink.Decoded(out.size());
  if (got.consumed > 0) stretches_.Add(start, start + got.consumed);
  if (got.limited) sink.Unreadable(Unread::kStreamCut);
  return got;
}

}  // namespace kartolov::deep
