#pragma once
// Cabinets (MSCF): each file a stream ("cab:a.png"), decoded by libmspack (stored, MSZIP, LZX,
// Quantum). The CFDATA headers between a folder's blocks are left out of its files, so a picture
// lying across one in the data is no whole picture.

#include <cstdint>
#include <memory>

#include "deep/containers/container.h"

namespace kartolov::deep {

// "MSCF" and the four reserved bytes after it, zero in every cabinet.
inline constexpr std::uint8_t kCabSignature[] = {'M', 'S', 'C', 'F', 0, 0, 0, 0};

std::unique_ptr<ContainerReader> MakeCabReader(ByteView data);

}  // namespace kartolov::deep
