#pragma once
// Deflate64 (PKWARE's "Enhanced Deflate", ZIP method 9, 7-Zip's coder 04 01 09), which none of
// the libraries deep mode links decodes: deflate's blocks with a 64 KiB window, length code 285
// meaning 3 plus 16 extra bits, and distance codes 30 and 31 (14 extra bits) reaching 65536 back.
// Plain deflate stays with zlib and libdeflate.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "byte_search.h"

namespace kartolov::deep {

enum class Deflate64End {
  kWhole,   // its last block ended
  kCut,     // it goes on past the allowance
  kBroken,  // malformed, or cut short: what came before it is kept
};

// Decodes the stream at in's start into out (cleared first), at most `allowance` bytes, in time
// linear in what it reads and writes.
Deflate64End InflateDeflate64(ByteView in, std::size_t allowance, std::vector<std::uint8_t>& out);

}  // namespace kartolov::deep
