#pragma once
// BMP (Windows and OS/2 bitmap files): a file header, a DIB header of one of the known sizes,
// bit masks and a colour table, then the pixel data where the file header points.

#include <cstdint>

#include "deep/kinds/measure.h"

namespace kartolov::deep {

inline constexpr std::uint8_t kBmpSignature[] = {0x42, 0x4D};

// The bitmap starting at signatureAt, as long as its headers make it (the file header's own
// size field is not trusted); its size from the DIB header.
std::optional<Span> MeasureBmp(ByteView data, std::size_t signatureAt, WalkMemo* memo = nullptr);

inline constexpr ByteView kBmpSignatures[] = {kBmpSignature};
inline constexpr DeepKind kDeepBmp{".bmp", "BMP", kBmpSignatures, MeasureBmp};

}  // namespace kartolov::deep
