#include <array>

#include "deep/containers/pe.h"
#include "deep/deep_analysis.h"

namespace kartolov::deep {
namespace {

// The containers deep mode opens; the order does not matter, each opens its own candidates.
constexpr std::array<DeepContainer, 1> kDeepContainers{{
    {"pe", kPeSignature, MakePeReader},
}};

}  // namespace

std::span<const DeepContainer> DeepContainers() { return kDeepContainers; }

}  // namespace kartolov::deep
