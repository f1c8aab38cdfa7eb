#pragma once
// HEIF pictures: HEIC (.heic) and AVIF (.avif), told apart by the brands of their file-type box;
// then top-level boxes walked by their sizes, a picture's metadata and media data among them.

#include <cstdint>

#include "deep/kinds/measure.h"

namespace kartolov::deep {

// "ftyp", the type of the file-type box, 4 bytes into the file after the box's size.
inline constexpr std::uint8_t kHeifSignature[] = {0x66, 0x74, 0x79, 0x70};
inline constexpr std::size_t kHeifSignatureOffset = 4;

// The HEIC picture whose file-type box's type lies at signatureAt.
std::optional<Span> MeasureHeic(ByteView data, std::size_t signatureAt, WalkMemo* memo = nullptr);
// The AVIF picture whose file-type box's type lies at signatureAt.
std::optional<Span> MeasureAvif(ByteView data, std::size_t signatureAt, WalkMemo* memo = nullptr);

inline constexpr ByteView kHeifSignatures[] = {kHeifSignature};
inline constexpr DeepKind kDeepAvif{".avif", "AVIF", kHeifSignatures, MeasureAvif};
inline constexpr DeepKind kDeepHeic{".heic", "HEIC", kHeifSignatures, MeasureHeic};

}  // namespace kartolov::deep
