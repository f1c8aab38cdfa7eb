#pragma once
// LZNT1, the LZ77 coding of NTFS's compressed files: chunks of up to 4096 bytes, each behind a
// 2-byte header (its size less 3, and whether it is compressed); a compressed chunk is groups of
// eight literals or back-references behind a flag byte, where the split of a reference's 16 bits
// between offset and length moves with the position in the chunk.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "byte_search.h"

namespace kartolov::deep {

inline constexpr std::size_t kLznt1ChunkSize = 4096;

// Appends the decoding of `in` to out, no more than `limit` bytes in all; a chunk that ends
// short of 4096 bytes with another after it is padded with zeros, as it stands for 4096. Stops
// at a zero header or the end of the input. False where a chunk runs past the input or a
// reference points before its chunk's start (what came before is kept).
bool DecodeLznt1(ByteView in, std::size_t limit, std::vector<std::uint8_t>& out);

}  // namespace kartolov::deep
