#pragma once
// The framing of LZMA2 data (as xz and 7z carry it): a run of chunks, each a header of 3 bytes
// (stored chunk) or 5 to 6 (LZMA chunk) before its bytes, ended by one zero byte. The headers
// are what a stream leaves out of the packed data: a picture lying across one in the file is no
// whole picture. Walking them reads no coded data, so it costs nothing next to decoding.

#include <cstddef>
#include <functional>

#include "byte_search.h"

namespace kartolov::deep {

struct Lzma2Walk {
  std::size_t length = 0;  // the bytes the chunks took, the end marker included where it was met
  bool ended = false;      // the end marker was met; otherwise the data ended or broke first
  // Where the data ended inside a chunk: the length of its header at `length`, which lies whole
  // before the data's end (0 where the walk stopped at no such header).
  std::size_t cutHeader = 0;
};

// Calls header(start, length) for each chunk header in packed (offsets in packed) and for the end
// marker, from the first chunk until the end marker, the first malformed control byte, or a chunk
// running past the data.
Lzma2Walk WalkLzma2Chunks(ByteView packed,
                          const std::function<void(std::size_t start, std::size_t length)>& header);

}  // namespace kartolov::deep
