#pragma once
// Deep mode's kinds with every walk made pure (given no memo), to show what remembering saves and
// that it changes nothing.

#include <array>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "deep/deep_analysis.h"

namespace kartolov::bench {
namespace pure {

// Rows the table may grow to; a row's pure walk is a function of its own.
inline constexpr std::size_t kMaxKinds = 32;

template <std::size_t Row>
std::optional<deep::Span> Walk(ByteView data, std::size_t at, deep::WalkMemo* /*memo*/) {
  return deep::DeepKinds()[Row].Measure(data, at, nullptr);
}

template <std::size_t... Rows>
constexpr std::array<deep::Measurer, sizeof...(Rows)> WalksOf(std::index_sequence<Rows...>) {
  return {&Walk<Rows>...};
}

}  // namespace pure

// DeepKinds(), each walk given no memo.
inline std::vector<deep::DeepKind> PureDeepKinds() {
  static constexpr auto kWalks = pure::WalksOf(std::make_index_sequence<pure::kMaxKinds>());
  std::vector<deep::DeepKind> kinds(deep::DeepKinds().begin(), deep::DeepKinds().end());
  if (kinds.size() > kWalks.size()) throw std::length_error("more deep kinds than pure walks");
  for (std::size_t row = 0; row < kinds.size(); ++row)
    if (kinds[row].Measure) kinds[row].Measure = kWalks[row];
  return kinds;
}

}  // namespace kartolov::bench
