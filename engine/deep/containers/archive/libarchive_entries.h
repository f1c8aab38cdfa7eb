#pragma once
// The one place deep mode reads archives through libarchive: an archive opened from memory at
// its first byte, with only its own format enabled, each regular entry read in pieces so that
// the sink's allowance stops it, and handed over as a stream named "FORMAT:path".

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "deep/containers/container.h"

struct archive;

namespace kartolov::deep {

struct LibarchiveFormat {
  std::string_view name;        // "7z": the prefix of its steps, and the container NotOpened names
  std::string_view encryption;  // what its encrypted entries are encrypted with ("AES-256")
  int (*enable)(struct archive*);
  // The filters its data needs before the format reads it (RPM's compressed payload); null: none.
  int (*enableFilters)(struct archive*) = nullptr;
  // Whether passing over an entry's rest decodes it (a solid folder): after an entry cut at its
  // allowance, the archive's later entries are left, or a bomb would be decoded whole to skip it.
  bool skipDecodes = false;
  // Whether its files lie in the data as they are (tar, ar, cpio): what its reading leaves (past
  // a break, past the allowance) is searched there all the same, so nothing unread is to be said.
  bool storesWhole = false;
  // Whether the entry whose header lies at headerAt in the archive is encrypted, where libarchive
  // does not say so (RAR 5); null: it does.
  bool (*encryptedEntry)(ByteView archive, std::size_t headerAt) = nullptr;
};

struct ArchiveRead {
  bool opened = false;     // libarchive took the bytes for an archive of the format
  std::size_t length = 0;  // of the data it read, from the archive's first byte
};

// Reads the archive that begins at data[start] and hands each regular file in it to sink as
// the stream "prefix:path", placed at start plus its header's offset; out is the buffer entries
// are read into. Unless the format stores its files whole, says Unreadable(kBroken) where the
// archive breaks after it was recognised,
// NotOpened(format.name, format.encryption) for encrypted entries or headers, and kStreamCut or
// kBudgetSpent where the allowance stopped an entry.
ArchiveRead ReadArchive(ByteView data, std::size_t start, const LibarchiveFormat& format,
                        std::string_view prefix, ContainerSink& sink,
                        std::vector<std::uint8_t>& out);

// The same for an archive whose bytes are the pieces one after another, placed from start.
ArchiveRead ReadArchivePieces(const std::vector<ByteView>& pieces, std::size_t start,
                              const LibarchiveFormat& format, std::string_view prefix,
                              ContainerSink& sink, std::vector<std::uint8_t>& out);

}  // namespace kartolov::deep
