#pragma once
// A DIB (a bitmap without its file header, as programs' resources, Office and RTF keep it)
// made a BMP file again.

#include <cstdint>
#include <optional>

#include "deep/containers/container.h"

namespace kartolov::deep {

// The BMP file of the DIB at the start of dib: a file header pointing at its pixels, then the
// DIB's bytes as far as the bitmap reaches. Nothing when the result is no whole bitmap.
std::optional<RebuiltPicture> BmpFromDib(ByteView dib);

}  // namespace kartolov::deep
