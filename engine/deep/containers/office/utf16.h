#pragma once
// Names the formats keep in UTF-16LE (compound file entries, program resources), in UTF-8.

#include <cstddef>
#include <string>

#include "bytes/byte_reader.h"

namespace kartolov::deep {

// The UTF-8 of the `units` UTF-16LE code units at `at` (fewer where the data ends), surrogate
// pairs joined, a lone surrogate made U+FFFD.
std::string Utf8FromUtf16Le(const ByteReader& in, std::size_t at, std::size_t units);

}  // namespace kartolov::deep
