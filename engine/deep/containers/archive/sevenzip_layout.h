#pragma once
// Where a 7z archive's packed streams lie, read from its signature header and its header (plain,
// or LZMA-packed as 7-Zip writes it): what libarchive does not tell, and what the 7z reader needs
// to say which bytes of the file its LZMA2 chunk headers take and to decode its Deflate64 folders.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "byte_search.h"

namespace kartolov::deep {

inline constexpr std::uint8_t k7zSignature[] = {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C};  // "7z.."

// Bytes of a header: header[at, at + length).
struct SevenZipField {
  std::size_t at = 0;
  std::size_t length = 0;
};

struct SevenZipPacked {
  std::uint64_t at = 0;  // from the archive's first byte
  std::uint64_t length = 0;
  bool lzma2 = false;  // read by an LZMA2 coder
  // The whole of a folder that one Deflate64 coder packed, which libarchive does not decode;
  // its folder's number (from 1) and unpacked size.
  bool deflate64 = false;
  std::size_t folder = 0;
  std::uint64_t unpackSize = 0;
  // Where, in the layout's plain header, its pack size's number and (for a Deflate64 folder) its
  // coder's record lie: what is rewritten to hand libarchive the folder decoded and stored.
  SevenZipField sizeField;
  SevenZipField coderField;
};

struct SevenZipLayout {
  std::uint64_t length = 0;            // of the whole archive, its header included
  std::vector<SevenZipPacked> packed;  // empty where the header could not be read
  // The header's plain bytes (packed headers decoded), kept where a folder is Deflate64's.
  std::vector<std::uint8_t> plainHeader;
};

// The layout of the archive whose signature header begins archive; nothing where it is none.
// A packed header is decoded to at most headerAllowance bytes.
std::optional<SevenZipLayout> ReadSevenZipLayout(ByteView archive, std::size_t headerAllowance);

// The archive as libarchive is to read it, its Deflate64 folders (which it cannot decode) stored
// decoded: a Copy coder in their place in a plain header, the bytes of each (decoded[0] for the
// first such folder ...) where its packed stream lay. Pieces to be read one after another, into
// the archive and these buffers.
struct SevenZipStored {
  std::vector<std::uint8_t> signatureHeader = std::vector<std::uint8_t>(32);
  std::vector<std::uint8_t> header;
  std::vector<ByteView> pieces;
};
// For a layout with a plain header kept and its packed streams read.
SevenZipStored StoreFolders(ByteView archive, const SevenZipLayout& layout,
                            const std::vector<ByteView>& decoded);

}  // namespace kartolov::deep
