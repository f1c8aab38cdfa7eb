#pragma once
// PNG (W3C PNG, with APNG's chunks taken as any others): the signature, then chunks of length,
// type, data and CRC from IHDR to IEND, and in the IDAT chunks a zlib stream that inflates to
// the image's rows.

#include <cstdint>

#include "deep/kinds/measure.h"

namespace kartolov::deep {

inline constexpr std::uint8_t kPngSignature[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// The PNG starting at signatureAt, to the end of its IEND chunk; its size from IHDR.
std::optional<Span> MeasurePng(ByteView data, std::size_t signatureAt, WalkMemo* memo = nullptr);
// The same walk of the chunks alone, the image data not inflated: for a PNG this program wrote
// from image data it inflated or deflated itself.
std::optional<Span> MeasurePngChunks(ByteView data, std::size_t signatureAt);

inline constexpr ByteView kPngSignatures[] = {kPngSignature};
inline constexpr DeepKind kDeepPng{".png", "PNG", kPngSignatures, MeasurePng};

}  // namespace kartolov::deep
