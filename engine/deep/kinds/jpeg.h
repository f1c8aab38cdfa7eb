#pragma once
// JPEG (ITU T.81, with JFIF and Exif as application segments): SOI, marker segments walked by
// their lengths, a frame header, one or more scans of entropy-coded data, EOI.

#include <cstdint>

#include "deep/kinds/measure.h"

namespace kartolov::deep {

// SOI and the first byte of the marker that must follow it.
inline constexpr std::uint8_t kJpegSignature[] = {0xFF, 0xD8, 0xFF};

// The JPEG starting at signatureAt, to the end of its EOI; its size from the frame header.
std::optional<Span> MeasureJpeg(ByteView data, std::size_t signatureAt, WalkMemo* memo = nullptr);

inline constexpr ByteView kJpegSignatures[] = {kJpegSignature};
inline constexpr DeepKind kDeepJpeg{".jpg", "JPEG", kJpegSignatures, MeasureJpeg};

}  // namespace kartolov::deep
