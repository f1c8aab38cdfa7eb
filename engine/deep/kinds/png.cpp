#include "deep/kinds/png.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <map>
#include <span>
#include <tuple>
#include <vector>

#include "bytes/byte_reader.h"
#include "bytes/chain_memo.h"
#include "bytes/crc32.h"
#include "deep/kinds/png_predicted.h"

namespace kartolov::deep {
namespace {

// Lengths and sizes in pixels are at most 2^31 - 1.
constexpr std::uint32_t kLargest = 0x7FFFFFFF;

constexpr std::uint32_t ChunkType(const char (&name)[5]) {
  return std::uint32_t{std::uint8_t(name[0])} << 24 | std::uint32_t{std::uint8_t(name[1])} << 16 |
         std::uint32_t{std::uint8_t(name[2])} << 8 | std::uint32_t{std::uint8_t(name[3])};
}
constexpr std::uint32_t kIhdr = ChunkType("IHDR");
constexpr std::uint32_t kPlte = ChunkType("PLTE");
constexpr std::uint32_t kIdat = ChunkType("IDAT");
constexpr std::uint32_t kIend = ChunkType("IEND");

constexpr std::uint8_t kGrey = 0, kTrueColour = 2, kIndexed = 3, kGreyAlpha = 4,
                       kTrueColourAlpha = 6;

// A chunk lying whole in the data: its length field at `at`, then type, data and CRC.
struct Chunk {
  std::size_t at = 0;
  std::uint32_t length = 0;
  std::uint32_t type = 0;
  std::size_t dataAt() const { return at + 8; }
  std::size_t end() const { return at + 12 + length; }
};

bool IsLetter(std::uint32_t b) { return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z'); }

bool IsChunkType(std::uint32_t type) {
  return IsLetter(type >> 24) && IsLetter(type >> 16 & 0xFF) && IsLetter(type >> 8 & 0xFF) &&
         IsLetter(type & 0xFF);
}

// CRC-32 over ranges of one buffer. A long range's comes from the CRCs of the data before its two
// ends, from where a long range began, kept every kStride bytes, so a range costs at most about
// 2 * kStride bytes of CRC however long it is: PNG candidates nested in each other's chunks then
// no longer read those chunks once for each candidate. Counting from a long range near, not from
// the start of the data, spares a PNG far into a large input from reading all before it.
class RangeCrc {
 public:
  // The CRC-32 of data[at, at + count), which lies in the data.
  std::uint32_t Of(ByteView data, std::size_t at, std::size_t count) {
    if (count <= 2 * kStride) return Crc(0, data.data() + at, count);
    // Marks up to a range further on than its own length would cost more than the range: they
    // start again there, those before let go.
    if (origin_ == npos || at >= Reached() + count) {
      origin_ = at / kStride * kStride;
      marks_.assign(1, 0);
    }
    // Candidates come in order: a range before the marks is rare, and read once.
    if (at < origin_) return Crc(0, data.data() + at, count);
    // crc(B) = crc(AB) ^ crc(A) shifted over B's length, A the bytes before B.
    std::uint32_t shifted = Before(data, at);
    for (std::size_t left = count; left > 0;) {  // z_off_t has 32 bits on some systems
      const std::size_t part = std::min<std::size_t>(left, std::size_t{1} << 30);
      shifted = static_cast<std::uint32_t>(crc32_combine(shifted, 0, static_cast<z_off_t>(part)));
      left -= part;
    }
    return Before(data, at + count) ^ shifted;
  }

 private:
  static constexpr std::size_t kStride = 4096;

  static std::uint32_t Crc(std::uint32_t crc, const std::uint8_t* bytes, std::size_t count) {
    return Crc32(ByteView(bytes, count), crc);
  }
  // The CRC-32 of data[origin_, end).
  std::uint32_t Before(ByteView data, std::size_t end) {
    const std::size_t mark = (end - origin_) / kStride;
    while (marks_.size() <= mark) {
      const std::size_t from = origin_ + (marks_.size() - 1) * kStride;  // whole strides below end
      marks_.push_back(Crc(marks_.back(), data.data() + from, kStride));
    }
    const std::size_t markAt = origin_ + mark * kStride;
    return Crc(marks_[mark], data.data() + markAt, end - markAt);
  }

  std::size_t Reached() const { return origin_ + (marks_.size() - 1) * kStride; }

  std::size_t origin_ = npos;            // where the marks count from: a long range's stride
  std::vector<std::uint32_t> marks_{0};  // marks_[i]: the CRC-32 of data[origin_, + i * kStride)
};

// Whether the chunk's CRC is the CRC-32 of its type and data.
bool CrcHolds(ByteView data, const Chunk& chunk, std::uint32_t stored, RangeCrc* ranges) {
  // The chunk lies whole in the data; its type and data are length + 4 <= 2^31 + 3 bytes.
  const std::size_t count = chunk.length + std::size_t{4};
  if (ranges) return ranges->Of(data, chunk.at + 4, count) == stored;
  return Crc32(data.subspan(chunk.at + 4, count)) == stored;
}

// The chunk at pos: a legal length and type, whole in the data, its CRC right.
std::optional<Chunk> ReadChunk(const ByteReader& in, ByteView data, std::size_t pos,
                               RangeCrc* ranges = nullptr) {
  const auto length = in.DWordBE(pos);
  const auto type = in.DWordBE(pos + 4);
  if (!length || !type || *length > kLargest || !IsChunkType(*type)) return std::nullopt;
  if (!in.Has(pos, 12 + std::size_t{*length})) return std::nullopt;
  const Chunk chunk{pos, *length, *type};
  if (!CrcHolds(data, chunk, *in.DWordBE(chunk.end() - 4), ranges)) return std::nullopt;
  return chunk;
}

// Whether the bit depth is one the colour type allows.
bool LegalDepth(std::uint8_t colourType, std::uint8_t depth) {
  const bool wide = depth == 8 || depth == 16;
  const bool narrow = depth == 1 || depth == 2 || depth == 4;
  switch (colourType) {
    case kGrey:
      return wide || narrow;
    case kIndexed:
      return depth == 8 || narrow;
    case kTrueColour:
    case kGreyAlpha:
    case kTrueColourAlpha:
      return wide;
    default:
      return false;
  }
}

struct ImageHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t depth = 0;
  std::uint8_t colourType = 0;
  bool interlaced = false;

  auto Key() const { return std::tuple{width, height, depth, colourType, interlaced}; }
};

// IHDR: a size of 1..2^31-1 each way, a legal depth and colour type, the one compression and
// filter method (0), interlace method 0 (none) or 1 (Adam7).
std::optional<ImageHeader> ReadImageHeader(const ByteReader& in, const Chunk& chunk) {
  if (chunk.type != kIhdr || chunk.length != 13) return std::nullopt;
  const std::size_t at = chunk.dataAt();  // the 13 bytes lie in the data: the chunk does
  const std::uint32_t width = *in.DWordBE(at), height = *in.DWordBE(at + 4);
  const std::uint8_t depth = *in.Byte(at + 8), colourType = *in.Byte(at + 9);
  if (width == 0 || width > kLargest || height == 0 || height > kLargest) return std::nullopt;
  if (!LegalDepth(colourType, depth)) return std::nullopt;
  if (*in.Byte(at + 10) != 0 || *in.Byte(at + 11) != 0 || *in.Byte(at + 12) > 1)
    return std::nullopt;
  return ImageHeader{width, height, depth, colourType, *in.Byte(at + 12) == 1};
}

unsigned Channels(std::uint8_t colourType) {
  switch (colourType) {
    case kTrueColour:
      return 3;
    case kGreyAlpha:
      return 2;
    case kTrueColourAlpha:
      return 4;
    default:  // grey, indexed
      return 1;
  }
}

// The rows that the image data holds: the image's, or those of each of Adam7's seven passes that
// holds pixels (an empty pass has no rows, not even their filter types).
class ImageRows {
 public:
  explicit ImageRows(const ImageHeader& header) {
    const std::uint64_t bits = std::uint64_t{Channels(header.colourType)} * header.depth;
    const auto add = [&](std::uint32_t width, std::uint32_t height) {
      if (width > 0 && height > 0) runs_[count_++] = {(width * bits + 7) / 8, height};
    };
    if (!header.interlaced) {
      add(header.width, header.height);
      return;
    }
    struct Pass {
      std::uint32_t x, y, dx, dy;  // the first pixel's column and row, and the steps
    };
    constexpr Pass kAdam7[] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                               {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    const auto along = [](std::uint32_t size, std::uint32_t first, std::uint32_t step) {
      return size > first ? (size - first + step - 1) / step : 0;
    };
    for (const Pass& pass : kAdam7)
      add(along(header.width, pass.x, pass.dx), along(header.height, pass.y, pass.dy));
  }

  std::span<const RowRun> runs() const { return {runs_.data(), count_}; }

 private:
  std::array<RowRun, 7> runs_{};
  std::size_t count_ = 0;
};

// Whether the zlib stream in the data of the IDAT chunks that follow each other from `at` (the
// walk checked them) inflates to exactly the image's rows and ends with its Adler-32 right, as a
// decoder needs it. What follows the stream's end in the last chunk is left, as decoders leave it.
bool ImageDataWhole(const ByteReader& in, ByteView data, std::size_t at,
                    const ImageHeader& header) {
  const StreamPieces pieces = [&in, data, at]() mutable -> std::optional<ByteView> {
    if (in.DWordBE(at + 4) != kIdat) return std::nullopt;
    const std::uint32_t length = *in.DWordBE(at);
    const ByteView piece = data.subspan(at + 8, length);
    at += 12 + std::size_t{length};
    return piece;
  };
  return RowsInflateWhole(pieces, ImageRows(header).runs());
}

// Grey images have no palette; the others may, and indexed ones must.
bool TakesPalette(const ImageHeader& header) {
  return header.colourType != kGrey && header.colourType != kGreyAlpha;
}
bool PaletteLengthFits(const Chunk& chunk) {
  return chunk.length > 0 && chunk.length <= 3 * 256 && chunk.length % 3 == 0;
}

// The signature and IHDR at signatureAt: where the chunks after IHDR begin, and the header.
std::optional<std::pair<std::size_t, ImageHeader>> ReadHead(const ByteReader& in, ByteView data,
                                                            std::size_t signatureAt,
                                                            RangeCrc* ranges = nullptr) {
  if (!in.Matches(signatureAt, kPngSignature)) return std::nullopt;
  const auto first = ReadChunk(in, data, signatureAt + sizeof kPngSignature, ranges);
  if (!first) return std::nullopt;
  const auto header = ReadImageHeader(in, *first);
  if (!header) return std::nullopt;
  return std::pair{first->end(), *header};
}

// Where the chunks after IHDR have brought the walk. IHDR sets the first stage, by whether the
// image may have a palette and whether its image data needs one before it.
enum class Stage : std::uint8_t {
  kNoPalette,      // a grey image, no image data yet
  kPaletteNeeded,  // an indexed image, no palette yet
  kPaletteMay,     // a true-colour image, no palette nor image data yet
  kPalette,        // a palette (1..256 entries) seen, no image data yet
  kImageData,      // image data seen: no palette may follow
  kEnd,            // IEND after the image data
  kBroken,         // a chunk where it may not stand
};
constexpr std::size_t kStages = 7;

Stage FirstStage(const ImageHeader& header) {
  if (!TakesPalette(header)) return Stage::kNoPalette;
  return header.colourType == kIndexed ? Stage::kPaletteNeeded : Stage::kPaletteMay;
}

// The stage after a chunk of `type` (which lies whole, its CRC right) from stage `from`.
Stage After(Stage from, std::uint32_t type) {
  switch (type) {
    case kPlte:
      return from == Stage::kPaletteNeeded || from == Stage::kPaletteMay || from == Stage::kPalette
                 ? Stage::kPalette
                 : Stage::kBroken;
    case kIdat:
      return from == Stage::kNoPalette || from == Stage::kPaletteMay || from == Stage::kPalette ||
                     from == Stage::kImageData
                 ? Stage::kImageData
                 : Stage::kBroken;
    case kIend:
      return from == Stage::kImageData ? Stage::kEnd : Stage::kBroken;
    default:
      return from;
  }
}

// What a run of chunks does to the walk, whatever stage it comes in at (so that walks of images
// of every colour type share a chain), and the place of its first IDAT.
struct ChunksHeld {
  std::array<Stage, kStages> after = Unchanged();
  std::size_t firstImageData = npos;

  static constexpr std::array<Stage, kStages> Unchanged() {
    std::array<Stage, kStages> stages{};
    for (std::size_t s = 0; s < kStages; ++s) stages[s] = static_cast<Stage>(s);
    return stages;
  }
  static ChunksHeld Of(std::uint32_t type, std::size_t at) {
    ChunksHeld held;
    for (Stage& stage : held.after) stage = After(stage, type);
    if (type == kIdat) held.firstImageData = at;
    return held;
  }
  Stage From(Stage stage) const { return after[static_cast<std::size_t>(stage)]; }
  ChunksHeld Then(const ChunksHeld& rest) const {
    ChunksHeld both;
    for (std::size_t s = 0; s < kStages; ++s) both.after[s] = rest.From(after[s]);
    both.firstImageData = firstImageData != npos ? firstImageData : rest.firstImageData;
    return both;
  }
};

// The chunk at `at` as a link of the chain that runs from IHDR to IEND: IHDR again, a palette of
// a wrong length and an IEND with data break it whatever the image.
Link<ChunksHeld> ChunkLink(const ByteReader& in, ByteView data, std::size_t at, RangeCrc* ranges) {
  const auto chunk = ReadChunk(in, data, at, ranges);
  if (!chunk || chunk->type == kIhdr) return {};
  if (chunk->type == kPlte && !PaletteLengthFits(*chunk)) return {};
  if (chunk->type == kIend && chunk->length != 0) return {};
  const LinkKind kind = chunk->type == kIend ? LinkKind::kLast : LinkKind::kNext;
  return {kind, chunk->end(), ChunksHeld::Of(chunk->type, at)};
}

// What a PNG's walk remembers: the chains of chunks walked, CRCs over ranges of the data, and
// whether image data inflated to an image's rows (candidates whose chains meet share their IDAT
// chunks), by the first IDAT's place and the header.
struct PngMemo {
  ChainMemo<ChunksHeld> chunks;
  RangeCrc ranges;
  std::map<std::pair<std::size_t, decltype(ImageHeader{}.Key())>, bool> wholeImageData;
};

// Where the chunks after IHDR led: the stage after the last one, the last one's place (IEND's,
// where the stage is kEnd), and the first IDAT's place.
struct ChunksWalked {
  Stage stage = Stage::kBroken;
  std::size_t lastAt = npos;
  std::size_t firstImageData = npos;
};

// The chunks from `at`, one after another, until one breaks the walk or IEND ends it.
ChunksWalked WalkChunks(const ByteReader& in, ByteView data, std::size_t at, Stage stage) {
  std::size_t firstImageData = npos;
  for (;;) {
    const Link<ChunksHeld> link = ChunkLink(in, data, at, nullptr);
    if (link.kind == LinkKind::kBroken) return {};
    stage = link.summary.From(stage);
    if (stage == Stage::kBroken) return {};
    if (firstImageData == npos) firstImageData = link.summary.firstImageData;
    if (link.kind == LinkKind::kLast) return {stage, at, firstImageData};
    at = link.next;
  }
}

// The same, the chain of chunks as earlier walks found it.
ChunksWalked FollowChunks(const ByteReader& in, ByteView data, std::size_t at, Stage stage,
                          PngMemo& memo) {
  const auto rest = memo.chunks.Follow(
      at, [&](std::size_t place) { return ChunkLink(in, data, place, &memo.ranges); });
  if (rest.lastKind != LinkKind::kLast) return {};
  return {rest.summary.From(stage), rest.lastAt, rest.summary.firstImageData};
}

// Whether the image data from `at` inflates whole, as found before where the memo knows.
bool ImageDataWhole(const ByteReader& in, ByteView data, std::size_t at, const ImageHeader& header,
                    PngMemo* memo) {
  if (!memo) return ImageDataWhole(in, data, at, header);
  const auto [known, fresh] = memo->wholeImageData.try_emplace({at, header.Key()}, false);
  if (fresh) known->second = ImageDataWhole(in, data, at, header);
  return known->second;
}

// The walk, remembering where given a memo; the image data inflated where asked.
std::optional<Span> Measure(ByteView data, std::size_t signatureAt, PngMemo* memo, bool inflating) {
  const ByteReader in(data);
  const auto head = ReadHead(in, data, signatureAt, memo ? &memo->ranges : nullptr);
  if (!head) return std::nullopt;
  const auto& [chunksAt, header] = *head;
  const Stage first = FirstStage(header);
  const ChunksWalked walked =
      memo ? FollowChunks(in, data, chunksAt, first, *memo) : WalkChunks(in, data, chunksAt, first);
  if (walked.stage != Stage::kEnd) return std::nullopt;
  if (inflating && !ImageDataWhole(in, data, walked.firstImageData, header, memo))
    return std::nullopt;
  const std::size_t end = walked.lastAt + 12;  // IEND holds no data
  return Span{signatureAt, end - signatureAt, header.width, header.height};
}

}  // namespace

std::optional<Span> MeasurePng(ByteView data, std::size_t signatureAt, WalkMemo* memo) {
  return Measure(data, signatureAt, memo ? &memo->Own<PngMemo>() : nullptr, true);
}

std::optional<Span> MeasurePngChunks(ByteView data, std::size_t signatureAt) {
  return Measure(data, signatureAt, nullptr, false);
}

}  // namespace kartolov::deep
