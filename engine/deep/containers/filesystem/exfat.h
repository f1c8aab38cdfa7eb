#pragma once
// exFAT (Microsoft's exFAT file system): the boot sector at the start of the data, the FAT and
// the allocation bitmap, the directory entry sets walked from the root, each file read through
// its chain (or as one run where it says it has no FAT chain) and handed with its UTF-16 name
// as its path. Deleted entry sets are read as their run was, or through the clusters the bitmap
// now says are free.

#include <cstdint>
#include <memory>

#include "deep/containers/container.h"

namespace kartolov::deep {

// The file system's name at 3 of the boot sector: the reader opens only there.
inline constexpr std::uint8_t kExfatSignature[] = {'E', 'X', 'F', 'A', 'T', ' ', ' ', ' '};
inline constexpr std::size_t kExfatSignatureAt = 3;

std::unique_ptr<ContainerReader> MakeExfatReader(ByteView data);

}  // namespace kartolov::deep
