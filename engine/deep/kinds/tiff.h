#pragma once
// TIFF (.tif), in either byte order and as BigTIFF (8-byte offsets): a header, a chain of image
// directories with their sub-directories, and the values, strips and tiles they point to,
// anywhere after the header.

#include <cstdint>

#include "deep/kinds/measure.h"

namespace kartolov::deep {

inline constexpr std::uint8_t kTiffLittleEndianSignature[] = {0x49, 0x49, 0x2A, 0x00};  // II*.
inline constexpr std::uint8_t kTiffBigEndianSignature[] = {0x4D, 0x4D, 0x00, 0x2A};     // MM.*
inline constexpr std::uint8_t kBigTiffLittleEndianSignature[] = {0x49, 0x49, 0x2B, 0x00};  // II+.
inline constexpr std::uint8_t kBigTiffBigEndianSignature[] = {0x4D, 0x4D, 0x00, 0x2B};     // MM.+

// The TIFF whose header begins at signatureAt: it ends at the furthest byte that any of its
// directories refers to; its size is that of its first image.
std::optional<Span> MeasureTiff(ByteView data, std::size_t signatureAt, WalkMemo* memo = nullptr);

inline constexpr ByteView kTiffSignatures[] = {kTiffLittleEndianSignature, kTiffBigEndianSignature,
                                               kBigTiffLittleEndianSignature,
                                               kBigTiffBigEndianSignature};
inline constexpr DeepKind kDeepTiff{".tif", "TIFF", kTiffSignatures, MeasureTiff};

}  // namespace kartolov::deep
