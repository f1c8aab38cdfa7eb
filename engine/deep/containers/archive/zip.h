#pragma once
// ZIP (PKWARE's APPNOTE): archives found by their members' local file headers wherever those lie
// (an archive embedded in a disk image, stored inside another one). Deflated members are inflated
// and searched; stored ones lie whole in the data, where the pass over it finds their pictures.

#include <cstdint>
#include <memory>

#include "deep/containers/container.h"

namespace kartolov::deep {

inline constexpr std::uint8_t kZipSignature[] = {0x50, 0x4B, 0x03, 0x04};  // "PK\3\4"

std::unique_ptr<ContainerReader> MakeZipReader(ByteView data);

}  // namespace kartolov::deep
