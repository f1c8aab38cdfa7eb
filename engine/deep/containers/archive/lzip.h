#pragma once
// lzip: each member found by its header ("LZIP" and version 1), decoded by liblzma's lzip decoder
// with the members that follow it, and searched as one. Its data is range coded throughout: no
// byte of a picture lies in it as it is, so no header is said to be left out.

#include <cstdint>
#include <memory>

#include "deep/containers/container.h"

namespace kartolov::deep {

inline constexpr std::uint8_t kLzipSignature[] = {0x4C, 0x5A, 0x49, 0x50, 0x01};  // "LZIP" 1

std::unique_ptr<ContainerReader> MakeLzipReader(ByteView data);

}  // namespace kartolov::deep
