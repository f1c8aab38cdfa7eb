#pragma once
// Inflating a stream whose size is known beforehand (a ZIP member's header, an image's rows) by
// libdeflate, two to three times as fast as zlib but needing room for the whole output at once:
// shared by the walkers (PNG's image data) and the readers (ZIP members, PDF images).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "byte_search.h"

namespace kartolov::deep {

enum class Wrapping { kRaw, kZlib, kGzip };

// Inflates the stream at the start of `in` into `out` (made `size` bytes long): the input bytes
// the stream took, where it decodes to exactly `size` bytes and ends there, its check value
// (zlib's Adler-32, gzip's CRC-32) right; nothing, and `out` no output to use, where it breaks,
// ends sooner or goes on. There zlib, streaming, tells what the stream holds, as before.
std::optional<std::size_t> InflateExactly(ByteView in, Wrapping wrapping, std::size_t size,
                                          std::vector<std::uint8_t>& out);

}  // namespace kartolov::deep
