#pragma once
// NTFS: a boot sector, then the MFT, a table of fixed-size FILE records read through its own
// record 0's runlist. Each record's update-sequence fixups are put back before it is read (the
// last two bytes of every 512 bytes stand in the update-sequence array), so that small files
// kept inside their records come out whole. Each file's $DATA, resident or through its runlist
// (sparse runs, compressed units of LZNT1, attributes in extension records named by an attribute
// list), is handed over with its path from the root; records no longer in use are handed over
// too, as deleted, where their runlists still lie in the volume.

#include <memory>

#include "deep/containers/container.h"

namespace kartolov::deep {

// "NTFS    ", the OEM name at byte 3 of the boot sector.
inline constexpr std::uint8_t kNtfsSignature[] = {'N', 'T', 'F', 'S', ' ', ' ', ' ', ' '};
inline constexpr std::size_t kNtfsSignatureOffset = 3;

// A reader of the NTFS volume beginning at the start of data: only a signature at byte 3 opens
// it, once; one at any other place is a volume inside a file or partition, found in its stream.
std::unique_ptr<ContainerReader> MakeNtfsReader(ByteView data);

}  // namespace kartolov::deep
