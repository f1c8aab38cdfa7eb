#pragma once
// ISO 9660 file systems (CD and DVD images), with Joliet's and Rock Ridge's names: every file
// reached from the root directory, handed as the view of the data where it lies (a file's
// extents lie whole, and a file in more than one extent is joined). Opened only where the first
// volume descriptor lies at offset 0 of the data it is given.

#include <cstdint>
#include <memory>

#include "deep/containers/container.h"

namespace kartolov::deep {

// "CD001" in the volume descriptor at sector 16 (of 2048 bytes), after its type byte.
inline constexpr std::uint8_t kIsoSignature[] = {'C', 'D', '0', '0', '1'};
inline constexpr std::size_t kIsoSignatureAt = 16 * 2048 + 1;

std::unique_ptr<ContainerReader> MakeIsoReader(ByteView data);

}  // namespace kartolov::deep
