#pragma once
// Icons (.ico) and cursors (.cur): a directory of images, each a BMP without its file header or
// a PNG, in the bytes after the directory.

#include <cstdint>

#include "deep/kinds/measure.h"

namespace kartolov::deep {

inline constexpr std::uint8_t kIconSignature[] = {0x00, 0x00, 0x01, 0x00};
inline constexpr std::uint8_t kCursorSignature[] = {0x00, 0x00, 0x02, 0x00};

// The icon whose directory begins at signatureAt; its size is that of its largest image. An
// icon's walk keeps nothing for the next (memo is not used).
std::optional<Span> MeasureIcon(ByteView data, std::size_t signatureAt, WalkMemo* memo = nullptr);
// The cursor whose directory begins at signatureAt; its size is that of its largest image.
std::optional<Span> MeasureCursor(ByteView data, std::size_t signatureAt, WalkMemo* memo = nullptr);

inline constexpr ByteView kIconSignatures[] = {kIconSignature};
inline constexpr ByteView kCursorSignatures[] = {kCursorSignature};
inline constexpr DeepKind kDeepIco{".ico", "icon", kIconSignatures, MeasureIcon};
inline constexpr DeepKind kDeepCur{".cur", "cursor", kCursorSignatures, MeasureCursor};

}  // namespace kartolov::deep
