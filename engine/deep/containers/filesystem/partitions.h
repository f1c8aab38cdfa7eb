#pragma once
// Partition tables: the MBR (its four entries, and the logical partitions of an extended one
// through their chain of EBRs) and the GPT (the "EFI PART" header at LBA 1 and its entry
// array). Each partition is handed as a view of the data, "mbr:1" ... "mbr:5" for the first
// logical one, as Linux numbers them, and "gpt:1" ..., so that what lies in it is searched from
// its own start.

#include <cstdint>
#include <memory>

#include "deep/containers/container.h"

namespace kartolov::deep {

// The MBR's signature at 510 (the reader opens only there) and the GPT header's, at 512 or at
// 4096 (sectors of 4 KiB).
inline constexpr std::uint8_t kMbrSignature[] = {0x55, 0xAA};
inline constexpr std::uint8_t kGptSignature[] = {'E', 'F', 'I', ' ', 'P', 'A', 'R', 'T'};
inline constexpr std::size_t kMbrSignatureAt = 510;
// The GPT header in the second sector: of 512 or of 4096 bytes.
inline constexpr std::size_t kGptSignatureAt = 512;
inline constexpr std::size_t kGptSignatureAtLargeSectors = 4096;

std::unique_ptr<ContainerReader> MakeMbrReader(ByteView data);
std::unique_ptr<ContainerReader> MakeGptReader(ByteView data);

}  // namespace kartolov::deep
