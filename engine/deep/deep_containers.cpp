#include <array>

#include "deep/deep_analysis.h"

namespace kartolov::deep {
namespace {

// The containers deep mode opens; the order does not matter, each opens its own candidates.
constexpr std::array<DeepContainer, 0> kDeepContainers{};

}  // namespace

std::span<const DeepContainer> DeepContainers() { return kDeepContainers; }

}  // namespace kartolov::deep
