#pragma once
// Photo-like JPEGs for the entropy-coded data's check and its benchmark: YCbCr frames
// whose blocks carry AC coefficients as a camera's do (many at low frequencies, fewer higher up,
// runs of zeros between), coded with Huffman tables fitted to their own symbols. Unlike the
// pictures of pictures.h, their bytes are not kept clear of other kinds' signatures.

#include <cstdint>

#include "pictures.h"

namespace kartolov::bench {

// Three components, the luminance's blocks 2×2 in each MCU; a restart marker after every
// restartInterval MCUs when it is not 0.
Bytes MakePhotoJpeg(Random& random, int width, int height, int restartInterval = 0);
// A progressive one (4:4:4): the DC differences of the three components but their lowest bit,
// each component's AC coefficients in one scan with runs of ends of block, then the DC's bits.
Bytes MakeProgressivePhotoJpeg(Random& random, int width, int height);

}  // namespace kartolov::bench
