#pragma once
// gzip (RFC 1952): each member found by its header, inflated and searched. The members of a
// multi-member file are found one by one, each by its own header.

#include <cstdint>
#include <memory>

#include "deep/containers/container.h"

namespace kartolov::deep {

inline constexpr std::uint8_t kGzipSignature[] = {0x1F, 0x8B, 0x08};  // ID1 ID2, CM deflate

std::unique_ptr<ContainerReader> MakeGzipReader(ByteView data);

}  // namespace kartolov::deep
