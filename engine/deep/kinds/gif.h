#pragma once
// GIF (GIF87a and GIF89a): header, logical screen descriptor and global colour table, then
// extensions and images, each made of sub-blocks, to the trailer; each image's LZW codes decode.

#include <cstdint>

#include "deep/kinds/measure.h"

namespace kartolov::deep {

// "GIF8"; the version's "7a" or "9a" is checked by the walk.
inline constexpr std::uint8_t kGifSignature[] = {0x47, 0x49, 0x46, 0x38};

// The GIF starting at signatureAt, to its trailer; its size from the logical screen.
std::optional<Span> MeasureGif(ByteView data, std::size_t signatureAt, WalkMemo* memo = nullptr);
// Whether the GIF that is all of these bytes walks whole with each image's LZW codes ending just
// after its every pixel: a GIF put together from fragments by their blocks alone must, where a
// fragment left out or taken twice (sub-blocks of 255 bytes keep step with clusters) would not.
bool GifGivesEveryPixel(ByteView gif);

inline constexpr ByteView kGifSignatures[] = {kGifSignature};
inline constexpr DeepKind kDeepGif{".gif", "GIF", kGifSignatures, MeasureGif};

}  // namespace kartolov::deep
