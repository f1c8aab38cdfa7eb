#pragma once
// ext2, ext3 and ext4 file systems: every file reached from the root directory, read through its
// extents, its block map or the inode itself (inline data), and the deleted inodes whose extents
// still say where their blocks were. Opened only where the superblock lies at offset 0 of the
// data it is given (an image of the file system, or a partition's stream).

#include <cstdint>
#include <memory>

#include "deep/containers/container.h"

namespace kartolov::deep {

// The superblock's magic, 0xEF53, little-endian at 1024 + 56.
inline constexpr std::uint8_t kExtSignature[] = {0x53, 0xEF};
inline constexpr std::size_t kExtSignatureAt = 1024 + 56;

std::unique_ptr<ContainerReader> MakeExtReader(ByteView data);

}  // namespace kartolov::deep
