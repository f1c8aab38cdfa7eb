#include <array>

#include "deep/containers/pdf.h"
#include "deep/deep_analysis.h"

namespace kartolov::deep {
namespace {

// The containers deep mode opens; the order does not matter, each opens its own candidates.
constexpr std::array kDeepContainers{
    DeepContainer{"pdf", kPdfSignature, MakePdfReader},
};

}  // namespace

std::span<const DeepContainer> DeepContainers() { return kDeepContainers; }

}  // namespace kartolov::deep
