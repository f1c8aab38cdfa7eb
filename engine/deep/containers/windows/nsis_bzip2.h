#pragma once
// NSIS's own bzip2: blocks as bzip2 codes them (the initial run-length step, the Burrows-Wheeler
// transform, move-to-front with runs of the front symbol, Huffman codes over two to six tables
// chosen by selectors every 50 symbols), but no "BZh" stream header, a block marker of one byte
// (0x31) and an end marker of one byte (0x17) where bzip2 has six and a CRC, no randomised bit,
// and blocks of at most 900,000 bytes.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "byte_search.h"

namespace kartolov::deep {

struct NsisBzip2Decoded {
  bool ended = false;    // the stream reached its end marker
  bool limited = false;  // it went on past the limit, whose bytes were kept
};

// Decodes the stream at the start of `in` into `out` (emptied first), at most `limit` bytes.
// A stream that breaks or runs out keeps what came before and says neither ended nor limited.
// Time linear in the output; memory besides `out` bounded by the largest block.
NsisBzip2Decoded DecodeNsisBzip2(ByteView in, std::size_t limit, std::vector<std::uint8_t>& out);

}  // namespace kartolov::deep
