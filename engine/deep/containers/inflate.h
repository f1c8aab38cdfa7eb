#pragma once
// Inflating behind one small interface, bounded: no stream decodes to more than it may. zlib
// streams into a buffer that grows with what decodes, for streams of unknown size; libdeflate,
// two to three times as fast but needing room for the whole output at once, where the size is
// known beforehand (a ZIP member's header, an image's rows).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "byte_search.h"

namespace kartolov::deep {

enum class Wrapping { kRaw, kZlib, kGzip };

struct Inflated {
  std::size_t consumed = 0;  // input bytes the stream took (to its end, where it ended)
  bool ended = false;        // the stream reached its own end
  bool limited = false;      // it went on past `limit` bytes of output, which were kept
};

// Inflates the stream at the start of `in` into `out` (emptied first), keeping at most `limit`
// bytes of output. A stream that breaks, or that `in` cuts short, leaves what came before.
Inflated Inflate(ByteView in, Wrapping wrapping, std::size_t limit, std::vector<std::uint8_t>& out);

// Inflates the stream at the start of `in` into `out` (made `size` bytes long) with libdeflate:
// the input bytes the stream took, where it decodes to exactly `size` bytes and ends there, its
// check value (zlib's Adler-32, gzip's CRC-32) right; nothing, and `out` no output to use, where
// it breaks, ends sooner or goes on. There Inflate gives what zlib makes of it, as before.
std::optional<std::size_t> InflateExactly(ByteView in, Wrapping wrapping, std::size_t size,
                                          std::vector<std::uint8_t>& out);

}  // namespace kartolov::deep
