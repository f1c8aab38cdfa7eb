#include "deep/containers/archive/lzma2_chunks.h"

#include "bytes/byte_reader.h"

namespace kartolov::deep {
namespace {

// The header's length and the packed bytes after it, for the control byte at `at`; 0 and 0 for a
// control byte no chunk has.
struct ChunkShape {
  std::size_t header = 0;
  std::size_t body = 0;
};

ChunkShape ShapeAt(const ByteReader& in, std::size_t at, std::uint8_t control) {
  if (control == 1 || control == 2) {  // stored, with or without a dictionary reset
    const auto size = in.WordBE(at + 1);
    return size ? ChunkShape{3, std::size_t{*size} + 1} : ChunkShape{};
  }
  if (control < 0x80) return {};
  const auto packed = in.WordBE(at + 3);
  if (!packed) return {};
  const bool newProperties = ((control >> 5) & 3) >= 2;
  return {newProperties ? std::size_t{6} : std::size_t{5}, std::size_t{*packed} + 1};
}

}  // namespace

Lzma2Walk WalkLzma2Chunks(
    ByteView packed, const std::function<void(std::size_t start, std::size_t length)>& header) {
  const ByteReader in(packed);
  std::size_t at = 0;
  while (const auto control = in.Byte(at)) {
    if (*control == 0) {
      header(at, 1);
      return {at + 1, true};
    }
    const ChunkShape shape = ShapeAt(in, at, *control);
    if (shape.header == 0 || !in.Has(at, shape.header)) break;
    if (!in.Has(at + shape.header, shape.body)) return {at, false, shape.header};
    header(at, shape.header);
    at += shape.header + shape.body;
  }
  return {at, false};
}

}  // namespace kartolov::deep
