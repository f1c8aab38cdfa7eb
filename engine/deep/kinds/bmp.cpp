#include "deep/kinds/bmp.h"

#include <algorithm>

#include "bytes/byte_reader.h"
#include "bytes/chain_memo.h"
#include "deep/kinds/jpeg.h"
#include "deep/kinds/png.h"

namespace kartolov::deep {
namespace {

constexpr std::size_t kFileHeaderSize = 14;
constexpr std::uint32_t kCoreHeaderSize = 12;  // OS/2 1.x: 16-bit sizes, 3-byte colours
constexpr std::uint32_t kInfoHeaderSize = 40;
constexpr std::uint32_t kOs2HeaderSize = 64;  // OS/2 2.x: its own meanings of compression 3, 4
constexpr std::uint32_t kV5HeaderSize = 124;

// The 16-bit fields of the oldest header bound both sides; bitmaps wider or taller than that are
// not made in practice, and the bound turns away look-alikes with large numbers there.
constexpr std::int64_t kLargestSide = 65535;
constexpr std::uint32_t kLargestColourTable = 256;

enum Compression : std::uint32_t {
  kRgb = 0,
  kRle8 = 1,
  kRle4 = 2,
  kBitFields = 3,  // OS/2 2.x: Huffman 1D
  kJpeg = 4,       // OS/2 2.x: RLE24
  kPng = 5,
  kAlphaBitFields = 6,
};

// The colour spaces a V4 or V5 header may name; the last two only in V5, with a profile.
constexpr std::uint32_t kCalibratedRgb = 0;
constexpr std::uint32_t kSrgb = 0x73524742;             // 'sRGB'
constexpr std::uint32_t kWindowsColours = 0x57696E20;   // 'Win '
constexpr std::uint32_t kProfileLinked = 0x4C494E4B;    // 'LINK'
constexpr std::uint32_t kProfileEmbedded = 0x4D424544;  // 'MBED'

// What the DIB header says, widened so that sums and products cannot overflow.
struct DibHeader {
  std::uint32_t size = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;  // negative: rows run from the top
  std::uint32_t planes = 0;
  std::uint32_t bitCount = 0;
  std::uint32_t compression = kRgb;
  std::uint64_t imageSize = 0;
  std::uint64_t coloursUsed = 0;
};

bool KnownHeaderSize(std::uint32_t size) {
  return size == kCoreHeaderSize || size == kInfoHeaderSize || size == 52 || size == 56 ||
         size == kOs2HeaderSize || size == 108 || size == kV5HeaderSize;
}

// The DIB header after the file header at `at`, read as its size says, lying whole in the data.
std::optional<DibHeader> ReadDibHeader(const ByteReader& in, std::size_t at) {
  const std::size_t h = at + kFileHeaderSize;
  const auto size = in.DWordLE(h);
  if (!size || !KnownHeaderSize(*size) || !in.Has(h, *size)) return std::nullopt;
  DibHeader dib;
  dib.size = *size;
  if (*size == kCoreHeaderSize) {
    dib.width = *in.WordLE(h + 4);  // the header lies whole in the data: these reads succeed
    dib.height = *in.WordLE(h + 6);
    dib.planes = *in.WordLE(h + 8);
    dib.bitCount = *in.WordLE(h + 10);
    return dib;
  }
  dib.width = static_cast<std::int32_t>(*in.DWordLE(h + 4));
  dib.height = static_cast<std::int32_t>(*in.DWordLE(h + 8));
  dib.planes = *in.WordLE(h + 12);
  dib.bitCount = *in.WordLE(h + 14);
  dib.compression = *in.DWordLE(h + 16);
  dib.imageSize = *in.DWordLE(h + 20);
  dib.coloursUsed = *in.DWordLE(h + 32);
  return dib;
}

bool IsUncompressed(const DibHeader& dib) {
  return dib.compression == kRgb ||
         (dib.size != kOs2HeaderSize &&
          (dib.compression == kBitFields || dib.compression == kAlphaBitFields));
}

// Whether the bit count goes with the compression, as the header's version defines them.
bool LegalCoding(const DibHeader& dib) {
  const std::uint32_t bits = dib.bitCount;
  if (dib.size == kCoreHeaderSize) return bits == 1 || bits == 4 || bits == 8 || bits == 24;
  const bool os2 = dib.size == kOs2HeaderSize;
  switch (dib.compression) {
    case kRgb:
      return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
    case kRle8:
      return bits == 8;
    case kRle4:
      return bits == 4;
    case kBitFields:
      return os2 ? bits == 1 : bits == 16 || bits == 32;
    case kJpeg:
      return os2 ? bits == 24 : bits == 0;
    case kPng:
      return !os2 && bits == 0;
    case kAlphaBitFields:
      return !os2 && (bits == 16 || bits == 32);
    default:
      return false;
  }
}

// One plane, a legal coding, sides within bounds, and rows from the top only when uncompressed.
bool SaneHeader(const DibHeader& dib) {
  if (dib.planes != 1 || !LegalCoding(dib)) return false;
  if (dib.width < 1 || dib.width > kLargestSide) return false;
  if (dib.height == 0 || dib.height < -kLargestSide || dib.height > kLargestSide) return false;
  return dib.height > 0 || IsUncompressed(dib);
}

// The colour table's entries: as many as used, all the bit count allows where 0 is given.
std::optional<std::uint64_t> ColourEntries(const DibHeader& dib) {
  const bool indexed = dib.bitCount >= 1 && dib.bitCount <= 8;
  const std::uint64_t most = indexed ? std::uint64_t{1} << dib.bitCount : kLargestColourTable;
  if (dib.coloursUsed > most) return std::nullopt;
  if (dib.coloursUsed == 0 && indexed) return most;
  return dib.coloursUsed;
}

// The bytes from the picture's start to the end of its masks and colour table.
std::optional<std::uint64_t> HeadersEnd(const DibHeader& dib) {
  const auto entries = ColourEntries(dib);
  if (!entries) return std::nullopt;
  std::uint64_t masks = 0;  // after a 40-byte header; the longer ones hold them
  if (dib.size == kInfoHeaderSize && dib.compression == kBitFields) masks = 12;
  if (dib.size == kInfoHeaderSize && dib.compression == kAlphaBitFields) masks = 16;
  const std::uint64_t entrySize = dib.size == kCoreHeaderSize ? 3 : 4;
  return kFileHeaderSize + dib.size + masks + *entries * entrySize;
}

// The bytes of pixel data: rows padded to 4 bytes when uncompressed, else as the header says.
std::optional<std::uint64_t> PixelBytes(const DibHeader& dib) {
  if (!IsUncompressed(dib)) {
    if (dib.imageSize == 0) return std::nullopt;
    return dib.imageSize;
  }
  const std::uint64_t rowBits = static_cast<std::uint64_t>(dib.width) * dib.bitCount;
  const std::uint64_t stride = (rowBits + 31) / 32 * 4;
  return stride * static_cast<std::uint64_t>(dib.height < 0 ? -dib.height : dib.height);
}

// Where the colour profile of a V5 header ends, from the picture's start; 0 without one.
std::optional<std::uint64_t> ProfileEnd(const ByteReader& in, std::size_t at,
                                        const DibHeader& dib) {
  if (dib.size < 108) return 0;
  const std::size_t h = at + kFileHeaderSize;
  const std::uint32_t space = *in.DWordLE(h + 56);  // inside the header, which lies whole
  if (space == kCalibratedRgb || space == kSrgb || space == kWindowsColours) return 0;
  // A V4 header has no room for a profile, and any other value it names leaves the layout as it
  // is (Wine's own bitmaps carry 1); a V5 one must say where its profile lies.
  const bool profile = space == kProfileLinked || space == kProfileEmbedded;
  if (!profile && dib.size != kV5HeaderSize) return 0;
  if (!profile || dib.size != kV5HeaderSize) return std::nullopt;
  const std::uint64_t offset = *in.DWordLE(h + 112), size = *in.DWordLE(h + 116);
  if (offset < dib.size || size == 0) return std::nullopt;
  return kFileHeaderSize + offset + size;
}

// Whether an RLE8 or RLE4 stream in data[from, end) reaches its end-of-bitmap escape there.
bool RunLengthsEnd(const ByteReader& in, std::size_t from, std::size_t end, bool fourBit) {
  std::size_t pos = from;
  while (pos + 2 <= end) {
    const std::uint8_t count = *in.Byte(pos), code = *in.Byte(pos + 1);  // inside: pos + 2 <= end
    pos += 2;
    if (count != 0 || code == 0) continue;  // a run, or the end of a line
    if (code == 1) return true;
    if (code == 2) {  // a move by the two bytes that follow
      pos += 2;
      continue;
    }
    const std::size_t literal = fourBit ? (code + 1u) / 2 : code;
    pos += literal + (literal & 1);  // literal runs are padded to 16 bits
  }
  return false;
}

// What a bitmap's walk remembers: the run-length streams read, and the walks of the JPEGs and
// PNGs its pixel data may be, which many headers can point into.
struct BmpMemo {
  ChainMemo<NoSummary> runLengths[2];  // RLE8, RLE4
  WalkMemo jpeg;
  WalkMemo png;
};

// The same as RunLengthsEnd by the streams earlier walks read, within the data: the stream from
// `from` ends in the data at an end-of-bitmap escape, which lies whole before `end`.
bool RememberedRunLengthsEnd(const ByteReader& in, std::size_t from, std::size_t end, bool fourBit,
                             ChainMemo<NoSummary>& codes) {
  const auto rest = codes.Follow(from, [&](std::size_t pos) -> Link<NoSummary> {
    if (!in.Has(pos, 2)) return {};
    const std::uint8_t count = *in.Byte(pos), code = *in.Byte(pos + 1);
    if (count != 0 || code == 0) return {LinkKind::kNext, pos + 2};
    if (code == 1) return {LinkKind::kLast};
    if (code == 2) return {LinkKind::kNext, pos + 4};
    const std::size_t literal = fourBit ? (code + 1u) / 2 : code;
    return {LinkKind::kNext, pos + 2 + literal + (literal & 1)};
  });
  return rest.lastKind == LinkKind::kLast && rest.lastAt + 2 <= end;
}

// Whether the picture embedded at `from` ends by `end`: a JPEG or PNG cut at `end` measures the
// same if it ends by there, and not at all otherwise.
bool EndsBy(const std::optional<Span>& embedded, std::size_t end) {
  return embedded && embedded->length <= end - embedded->start;
}

// Whether the pixel data in data[from, end) is what the compression promises: an RLE stream
// that ends there, or a whole JPEG or PNG inside it. With a memo, by what earlier walks found.
bool PixelDataHolds(ByteView data, std::size_t from, std::size_t end, const DibHeader& dib,
                    BmpMemo* memo) {
  if (IsUncompressed(dib) || dib.size == kOs2HeaderSize) return true;
  const ByteReader in(data);
  const ByteView inside = data.first(end);
  const bool fourBit = dib.compression == kRle4;
  switch (dib.compression) {
    case kRle8:
    case kRle4:
      return memo ? RememberedRunLengthsEnd(in, from, end, fourBit, memo->runLengths[fourBit])
                  : RunLengthsEnd(in, from, end, fourBit);
    case kJpeg:
      return memo ? EndsBy(MeasureJpeg(data, from, &memo->jpeg), end)
                  : MeasureJpeg(inside, from).has_value();
    case kPng:
      return memo ? EndsBy(MeasurePng(data, from, &memo->png), end)
                  : MeasurePng(inside, from).has_value();
  }
  return false;
}

std::optional<Span> Measure(ByteView data, std::size_t signatureAt, BmpMemo* memo) {
  const ByteReader in(data);
  if (!in.Matches(signatureAt, kBmpSignature)) return std::nullopt;
  const auto reserved = in.DWordLE(signatureAt + 6);
  const auto pixelsAt = in.DWordLE(signatureAt + 10);
  if (reserved != 0u || !pixelsAt) return std::nullopt;
  const auto dib = ReadDibHeader(in, signatureAt);
  if (!dib || !SaneHeader(*dib)) return std::nullopt;
  const auto headersEnd = HeadersEnd(*dib);
  const auto pixels = PixelBytes(*dib);
  const auto profileEnd = ProfileEnd(in, signatureAt, *dib);
  if (!headersEnd || !pixels || !profileEnd || *pixelsAt < *headersEnd) return std::nullopt;
  const std::uint64_t pixelsEnd = *pixelsAt + *pixels;
  const std::uint64_t length = std::max(pixelsEnd, *profileEnd);
  if (length > data.size() - signatureAt) return std::nullopt;
  const std::size_t start = signatureAt;
  if (!PixelDataHolds(data, start + *pixelsAt, start + static_cast<std::size_t>(pixelsEnd), *dib,
                      memo))
    return std::nullopt;
  const auto height = static_cast<std::uint32_t>(dib->height < 0 ? -dib->height : dib->height);
  return Span{start, static_cast<std::size_t>(length), static_cast<std::uint32_t>(dib->width),
              height};
}

}  // namespace

std::optional<Span> MeasureBmp(ByteView data, std::size_t signatureAt, WalkMemo* memo) {
  return Measure(data, signatureAt, memo ? &memo->Own<BmpMemo>() : nullptr);
}

}  // namespace kartolov::deep
