#include "bytes/crc32.h"

#include <libdeflate.h>

namespace kartolov {

std::uint32_t Crc32(ByteView bytes, std::uint32_t before) {
  return libdeflate_crc32(before, bytes.data(), bytes.size());
}

}  // namespace kartolov
