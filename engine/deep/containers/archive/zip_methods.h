#pragma once
// ZIP members packed by the methods other than Deflate that real archives use: BZip2 (12), LZMA
// (14), zstd (93), XZ (95) with their own libraries, PPMd (98) through libarchive's ZIP reader,
// Deflate64 (9), which none of them decodes, with deep mode's own decoder.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "byte_search.h"

namespace kartolov::deep {

struct PackedMember {
  std::uint16_t method = 0;
  std::size_t localAt = 0;  // its local header
  std::size_t dataAt = 0;
  std::size_t packedLength = npos;              // npos: to the end of the data
  std::optional<std::uint64_t> unpackedLength;  // where the local header gives it
};

enum class MemberEnd { kWhole, kCut, kBroken };

// Whether deep mode unpacks members packed by this method (Deflate aside).
bool UnpacksZipMethod(std::uint16_t method);

// Unpacks the member from data into out, at most `allowance` bytes of it.
MemberEnd UnpackZipMember(ByteView data, const PackedMember& member, std::size_t allowance,
                          std::vector<std::uint8_t>& out);

}  // namespace kartolov::deep
