#pragma once
// xz: each stream found by its header's magic, decoded by liblzma with the streams that follow
// it (padding between them), and searched as one. The headers it leaves out of the decoded bytes
// (stream and block headers, LZMA2 chunk headers, block checks, the index and the footer) are
// said to the sink, so that a picture lying across one in the file is no picture.

#include <cstdint>
#include <memory>

#include "deep/containers/container.h"

namespace kartolov::deep {

inline constexpr std::uint8_t kXzSignature[] = {0xFD, 0x37, 0x7A, 0x58, 0x5A, 0x00};

std::unique_ptr<ContainerReader> MakeXzReader(ByteView data);

}  // namespace kartolov::deep
