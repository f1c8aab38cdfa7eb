#pragma once
// The names Windows Installer gives the streams of its compound files: two characters of
// "0-9A-Za-z._" packed into one UTF-16 unit from U+3800, one alone from U+4800, and U+4840 first
// for the installer's tables ("!_Tables"), so that a name of 62 characters fits the directory's 31.

#include <cstddef>
#include <optional>
#include <string>

#include "bytes/byte_reader.h"

namespace kartolov::deep {

// The unpacked name of the `units` UTF-16LE code units at `at`; nothing where any unit lies
// outside the packing (a name of another program, kept as it is).
std::optional<std::string> UnpackedMsiName(const ByteReader& in, std::size_t at, std::size_t units);

}  // namespace kartolov::deep
