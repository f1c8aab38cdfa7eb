#pragma once
// NSIS installers: the data after the first header (flags, 0xDEADBEEF, "NullsoftInst", the
// header's and the data's lengths), solid (one compressed block holding the header and every file,
// each after its length) or not (the header and each file a block of its own, after a length
// whose high bit says compressed). Each file a stream, "nsis:<n>" in the order of the data.
// zlib's blocks are raw deflate and LZMA's raw LZMA after its five bytes of properties; NSIS's
// bzip2 is its own variant (no stream header, one-byte block and end markers, no checksum), which
// libbz2 does not read: decoded by nsis_bzip2.h.

#include <cstdint>
#include <memory>

#include "deep/containers/container.h"

namespace kartolov::deep {

// The first header's signature and its "NullsoftInst", four bytes after its start.
inline constexpr std::uint8_t kNsisSignature[] = {0xEF, 0xBE, 0xAD, 0xDE, 'N', 'u', 'l', 'l',
                                                  's',  'o',  'f',  't',  'I', 'n', 's', 't'};

std::unique_ptr<ContainerReader> MakeNsisReader(ByteView data);

}  // namespace kartolov::deep
