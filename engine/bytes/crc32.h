#pragma once
// CRC-32 (ZIP's, gzip's and PNG's) over bytes in memory, by libdeflate's code, which runs about
// five times zlib's on large data.

#include <cstdint>

#include "byte_search.h"

namespace kartolov {

// The CRC-32 of `bytes` continuing one of the bytes before them (0 for none).
std::uint32_t Crc32(ByteView bytes, std::uint32_t before = 0);

}  // namespace kartolov
