#include "deep/containers/filesystem/lznt1.h"

#include <algorithm>

namespace kartolov::deep {
namespace {

// How many of a reference's 16 bits give its length at `position` bytes into the chunk: 12 at
// the start, one fewer each time the position doubles past 16, so that the offset reaches back
// to the chunk's start.
unsigned LengthBits(std::size_t position) {
  unsigned bits = 12;
  for (std::size_t p = position - 1; p >= 0x10 && bits > 4; p >>= 1) --bits;
  return bits;
}

// Decodes one compressed chunk's body into out after `start` (the chunk's first output byte),
// up to `limit` in all. False where a reference reaches before the chunk.
bool DecodeChunk(ByteView body, std::size_t start, std::size_t limit,
                 std::vector<std::uint8_t>& out) {
  const std::size_t end = std::min(limit, start + kLznt1ChunkSize);
  std::size_t at = 0;
  while (at < body.size() && out.size() < end) {
    const std::uint8_t flags = body[at++];
    for (int bit = 0; bit < 8 && at < body.size() && out.size() < end; ++bit) {
      if ((flags >> bit & 1) == 0) {
        out.push_back(body[at++]);
        continue;
      }
      if (at + 2 > body.size()) return false;
      const unsigned token = body[at] | body[at + 1] << 8;
      at += 2;
      const std::size_t position = out.size() - start;
      if (position == 0) return false;
      const unsigned lengthBits = LengthBits(position);
      const std::size_t offset = (token >> lengthBits) + 1;
      const std::size_t length = (token & ((1u << lengthBits) - 1)) + 3;
      if (offset > position) return false;
      // Byte by byte: a reference may overlap what it makes (a run).
      for (std::size_t i = 0; i < length && out.size() < end; ++i)
        out.push_back(out[out.size() - offset]);
    }
  }
  return true;
}

}  // namespace

bool DecodeLznt1(ByteView in, std::size_t limit, std::vector<std::uint8_t>& out) {
  const std::size_t base = out.size();
  std::size_t at = 0;
  for (std::size_t chunk = 0; at + 2 <= in.size() && out.size() < limit; ++chunk) {
    const unsigned header = in[at] | in[at + 1] << 8;
    if (header == 0) return true;
    const std::size_t size = (header & 0x0FFF) + 1;
    at += 2;
    if (size > in.size() - at) return false;
    // Each chunk stands for 4096 bytes, however few the one before gave.
    const std::size_t start = base + chunk * kLznt1ChunkSize;
    if (start >= limit) return true;
    out.resize(start, 0);
    const ByteView body = in.subspan(at, size);
    at += size;
    if ((header & 0x8000) == 0) {
      const std::size_t n = std::min({body.size(), kLznt1ChunkSize, limit - out.size()});
      out.insert(out.end(), body.begin(), body.begin() + static_cast<std::ptrdiff_t>(n));
    } else if (!DecodeChunk(body, out.size(), limit, out)) {
      return false;
    }
  }
  return true;
}

}  // namespace kartolov::deep
