#include "deep/containers/data_uri.h"
#include "deep/containers/mime.h"
#include "deep/containers/rtf.h"
#include "deep/deep_analysis.h"

namespace kartolov::deep {
namespace {

// The containers deep mode opens; the order does not matter, each opens its own candidates.
constexpr DeepContainer kDeepContainers[] = {
    {"rtf", kRtfSignature, MakeRtfReader},
    {"mime", kMimeSignature, MakeMimeReader},
    {"data", kDataImageSignature, MakeDataUriReader},
    {"data", kDataApplicationSignature, MakeDataUriReader},
};

}  // namespace

std::span<const DeepContainer> DeepContainers() { return kDeepContainers; }

}  // namespace kartolov::deep
