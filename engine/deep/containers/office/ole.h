#pragma once
// Compound files (OLE2: .doc, .xls, .ppt, .msg, Thumbs.db, ...): a header, an allocation table
// of fixed-size sectors, a directory of named streams. Each stream is reassembled from its
// sectors, or from the mini stream's 64-byte sectors when it is short, and handed over to be
// searched; the Office pictures they hold in OfficeArt records are rebuilt where they do not lie
// whole (a DIB, a deflated metafile), and a workbook's records are joined over their Continue
// records first.

#include <cstdint>
#include <memory>

#include "deep/containers/container.h"

namespace kartolov::deep {

inline constexpr std::uint8_t kOleSignature[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

// A reader of the compound files in data. A signature lying in bytes an earlier compound file
// of the same data was read from opens nothing more: a compound file inside one of its streams
// is found in that stream when it is searched.
std::unique_ptr<ContainerReader> MakeOleReader(ByteView data);

}  // namespace kartolov::deep
