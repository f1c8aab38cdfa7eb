#pragma once
// Icons (.ico) and cursors (.cur): a directory of images, each a BMP without its file header or
// a PNG, in the bytes after the directory.

#include <cstdint>

#include "deep/kinds/measure.h"

namespace kartolov::deep {

inline constexpr std::uint8_t kIconSignature[] = {0x00, 0x00, 0x01, 0x00};
inline constexpr std::uint8_t kCursorSignature[] = {0x00, 0x00, 0x02, 0x00};

// The icon whose directory begins at signatureAt; its size is that of its largest image.
std::optional<Span> MeasureIcon(ByteView data, std::size_t signatureAt);
// The cursor whose directory begins at signatureAt; its size is that of its largest image.
std::optional<Span> MeasureCursor(ByteView data, std::size_t signatureAt);

inline constexpr DeepKind kDeepIco{".ico", kIconSignature, MeasureIcon};
inline constexpr DeepKind kDeepCur{".cur", kCursorSignature, MeasureCursor};

}  // namespace kartolov::deep
