#pragma once
// SVG (.svg): an outer <svg> element in the SVG namespace to its matching end tag, with the XML
// declaration, comments and document type that lie right before it.

#include <cstdint>

#include "deep/kinds/measure.h"

namespace kartolov::deep {

inline constexpr std::uint8_t kSvgSignature[] = {0x3C, 0x73, 0x76, 0x67};  // "<svg"

// The SVG document whose outer element's start tag begins at signatureAt; a vector picture has no
// size in pixels.
std::optional<Span> MeasureSvg(ByteView data, std::size_t signatureAt, WalkMemo* memo = nullptr);

inline constexpr ByteView kSvgSignatures[] = {kSvgSignature};
inline constexpr DeepKind kDeepSvg{".svg", "SVG", kSvgSignatures, MeasureSvg};

}  // namespace kartolov::deep
