#pragma once
// bzip2: each stream found by its header ("BZh", the block size, a block's or the end's magic),
// decoded by libbz2 with the streams that follow it (as pbzip2 writes one per block), and
// searched as one. Its blocks are Burrows-Wheeler sorted and Huffman coded: no byte of a picture
// lies in them as it is, so no header is said to be left out.

#include <cstdint>
#include <memory>

#include "deep/containers/container.h"

namespace kartolov::deep {

inline constexpr std::uint8_t kBzip2Signature[] = {0x42, 0x5A, 0x68};  // "BZh"

std::unique_ptr<ContainerReader> MakeBzip2Reader(ByteView data);

}  // namespace kartolov::deep
