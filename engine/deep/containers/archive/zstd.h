#pragma once
// Zstandard: each frame found by its magic, decoded by libzstd with the frames and skippable
// frames that follow it, and searched as one; windows of up to 256 MiB (zstd --long=28). What its
// frames leave out of the decoded bytes (frame and block headers, checksums, an RLE block's byte, a
// compressed block's coded part around its raw literals, the headers of skippable frames) is said
// to the sink, so that a picture lying across it in the file is no picture.

#include <cstdint>
#include <memory>

#include "deep/containers/container.h"

namespace kartolov::deep {

inline constexpr std::uint8_t kZstdSignature[] = {0x28, 0xB5, 0x2F, 0xFD};

std::unique_ptr<ContainerReader> MakeZstdReader(ByteView data);

}  // namespace kartolov::deep
