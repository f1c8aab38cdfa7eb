#pragma once
// zlib's inflate behind one small interface, bounded: no stream decodes to more than it may. It
// streams into a buffer that grows with what decodes, for streams of unknown size; those whose
// size is known beforehand go to libdeflate (bytes/whole_inflate.h).

#include <cstddef>
#include <cstdint>
#include <vector>

#include "byte_search.h"
#include "bytes/whole_inflate.h"

namespace kartolov::deep {

struct Inflated {
  std::size_t consumed = 0;  // input bytes the stream took (to its end, where it ended)
  bool ended = false;        // the stream reached its own end
  bool limited = false;      // it went on past `limit` bytes of output, which were kept
};

// Inflates the stream at the start of `in` into `out` (emptied first), keeping at most `limit`
// bytes of output. A stream that breaks, or that `in` cuts short, leaves what came before.
Inflated Inflate(ByteView in, Wrapping wrapping, std::size_t limit, std::vector<std::uint8_t>& out);

}  // namespace kartolov::deep
