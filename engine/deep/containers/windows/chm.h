#pragma once
// Compiled help files (ITSF, version 3): each file of the help file a stream
// ("chm:/images/a.png"), its LZX section decoded by libmspack.

#include <cstdint>
#include <memory>

#include "deep/containers/container.h"

namespace kartolov::deep {

inline constexpr std::uint8_t kChmSignature[] = {'I', 'T', 'S', 'F', 3, 0, 0, 0};

std::unique_ptr<ContainerReader> MakeChmReader(ByteView data);

}  // namespace kartolov::deep
