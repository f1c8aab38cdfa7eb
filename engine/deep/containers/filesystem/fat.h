#pragma once
// FAT12, FAT16 and FAT32 (Microsoft's FAT file system, fatgen103): the BPB of the boot sector at
// the start of the data, the directories walked from the root, each file read through its
// cluster chain and handed with its long name (or 8.3 name) as its path. Deleted entries are
// read from their first cluster on, through the clusters the FAT now says are free.

#include <cstdint>
#include <memory>

#include "deep/containers/container.h"

namespace kartolov::deep {

// The boot sector's signature, at 510: the reader opens only there.
inline constexpr std::uint8_t kFatSignature[] = {0x55, 0xAA};
inline constexpr std::size_t kBootSignatureAt = 510;

// Whether the data begins with a FAT boot sector whose BPB holds together.
bool IsFatBootSector(ByteView data);

std::unique_ptr<ContainerReader> MakeFatReader(ByteView data);

}  // namespace kartolov::deep
