#pragma once
// LZ4, in both its formats: frames found by their magic, decoded by liblz4's frame API with the
// frames and skippable frames that follow; and the legacy format (lz4 -l, the Linux kernel's),
// blocks of 8 MiB each decoded by LZ4_decompress_safe until one decodes to less. Each is searched
// as one stream. What they leave out of the decoded bytes (frame headers, each block's size word
// and checksum, the end mark and content checksum, and a compressed block's coded part around
// its first literals) is said to the sink, so that a picture lying across it in the file is no
// picture.

#include <cstdint>
#include <memory>

#include "deep/containers/container.h"

namespace kartolov::deep {

inline constexpr std::uint8_t kLz4Signature[] = {0x04, 0x22, 0x4D, 0x18};
inline constexpr std::uint8_t kLz4LegacySignature[] = {0x02, 0x21, 0x4C, 0x18};

std::unique_ptr<ContainerReader> MakeLz4Reader(ByteView data);
std::unique_ptr<ContainerReader> MakeLz4LegacyReader(ByteView data);

}  // namespace kartolov::deep
