#pragma once
// What libarchive 3.6 does not tell of a RAR 5 archive, read from its blocks as RARLAB's format
// note lays them out: whether its headers are encrypted (it says only that it broke), and
// whether a file is (an encryption record in its header's extra area, which it passes over,
// handing the ciphertext on as the file).

#include <cstddef>

#include "byte_search.h"

namespace kartolov::deep {

// Whether the archive whose signature begins `archive` has its headers encrypted: an archive
// encryption header first.
bool Rar5HeadersEncrypted(ByteView archive);

// Whether the file header at headerAt in the archive carries an encryption record.
bool Rar5FileEncrypted(ByteView archive, std::size_t headerAt);

}  // namespace kartolov::deep
