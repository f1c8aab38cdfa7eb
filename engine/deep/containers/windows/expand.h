#pragma once
// What EXPAND.EXE unpacks: SZDD files (one file's LZSS, "szdd:") and KWAJ files (stored, XORed,
// LZSS, LZ with Huffman codes or MSZIP, "kwaj:" and the name it keeps), decoded by libmspack.

#include <cstdint>
#include <memory>

#include "deep/containers/container.h"

namespace kartolov::deep {

inline constexpr std::uint8_t kSzddSignature[] = {'S', 'Z', 'D', 'D', 0x88, 0xF0, 0x27, 0x33};
inline constexpr std::uint8_t kKwajSignature[] = {'K', 'W', 'A', 'J', 0x88, 0xF0, 0x27, 0xD1};

std::unique_ptr<ContainerReader> MakeSzddReader(ByteView data);
std::unique_ptr<ContainerReader> MakeKwajReader(ByteView data);

}  // namespace kartolov::deep
