#pragma once
// Small but real pictures of the seven kinds, made from a random source: every one is a valid
// file of its format, built so that the engine finds it whole and nothing else inside it.
//
// Pixel bytes come from an alphabet without 00 and without the first byte of any signature, so no
// signature can begin inside a picture's pixels; the fixed header bytes are checked by the tests.

#include <cstdint>
#include <random>
#include <vector>

namespace kartolov::bench {

using Bytes = std::vector<std::uint8_t>;
using Random = std::mt19937_64;

// 24-bit uncompressed bitmap with its file header.
Bytes MakeBmp(Random& random, int width, int height);
// Icon (cursor = false) or cursor directory with one 32-bit image and its mask. The icon's entry
// states 0 planes and 0 bits per pixel, as older icons do; the format takes them from the image.
Bytes MakeIconFile(Random& random, int size, bool cursor);
// GIF89a with a 16-colour palette; the LZW codes are all literals, with a clear code before the
// table would grow, so every code is 5 bits wide.
Bytes MakeGif(Random& random, int width, int height);
// Baseline grayscale JFIF whose blocks are flat tiles (DC coefficients only).
Bytes MakeJpeg(Random& random, int width, int height);
// The same with a restart marker after every restartInterval blocks.
Bytes MakeJpegWithRestarts(Random& random, int width, int height, int restartInterval);
// 8-bit RGB PNG whose zlib stream is made of stored deflate blocks.
Bytes MakePng(Random& random, int width, int height);
// Placeable metafile: a few rectangles and ellipses in solid brushes.
Bytes MakeWmf(Random& random, int shapes);

}  // namespace kartolov::bench
