#pragma once
// Windows programs (PE32 and PE32+): the pictures their resources hold in a shape no file has.
// Icon and cursor groups are made .ico and .cur files again, bitmaps BMP files; every other
// resource (RCDATA, HTML, a "PNG" type) lies as it is in the data, where the pass over it finds
// its pictures.

#include <cstdint>
#include <memory>

#include "deep/containers/container.h"

namespace kartolov::deep {

// The DOS header's "MZ": a program may lie anywhere (in an installer, a disk image, a dump).
inline constexpr std::uint8_t kPeSignature[] = {0x4D, 0x5A};

std::unique_ptr<ContainerReader> MakePeReader(ByteView data);

}  // namespace kartolov::deep
