#pragma once
// .lzma (LZMA-alone, as xz --format=lzma and the LZMA SDK write it): no magic, so only a strict
// header is taken: a properties byte below 225, a dictionary of 2^n or 2^n + 2^(n-1) bytes from
// 4 KiB to 1 GiB, a size unknown or below 2^38, and the range coder's first byte, always zero.
// Anywhere in the data it is found by the properties every encoder writes by default (lc 3, lp 0,
// pb 2); any other properties only at the start of a file named .lzma. Decoded by liblzma and
// searched; its 13-byte header is the only framing, so nothing is left out.

#include <cstdint>
#include <memory>

#include "deep/containers/container.h"

namespace kartolov::deep {

// The properties byte 0x5D and the low bytes of a dictionary of at least 64 KiB.
inline constexpr std::uint8_t kLzmaAloneSignature[] = {0x5D, 0x00, 0x00};
inline constexpr char kLzmaAloneName[] = ".lzma";

std::unique_ptr<ContainerReader> MakeLzmaAloneReader(ByteView data);

}  // namespace kartolov::deep
