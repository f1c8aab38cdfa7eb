#pragma once
// Whether a WebP file's data decodes (libwebp): its RIFF length alone measures a WebP, so one
// whose bytes lie in the file across a header of a container deep mode does not know is measured
// as whole; decoding its bitstreams tells it from a true one.

#include "byte_search.h"

namespace kartolov::deep {

// The picture, as MeasureWebp measured it: every image it holds (the still one, or each frame of
// an animation) decodes without error.
bool WebpDataDecodes(ByteView webp);

}  // namespace kartolov::deep
