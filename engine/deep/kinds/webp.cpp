#include "deep/kinds/webp.h"

#include "bytes/byte_reader.h"
#include "bytes/chain_memo.h"
#include "bytes/extent.h"

namespace kartolov::deep {
namespace {

constexpr std::uint8_t kRiff[] = {0x52, 0x49, 0x46, 0x46};
constexpr std::uint8_t kVp8[] = {0x56, 0x50, 0x38, 0x20};    // "VP8 "
constexpr std::uint8_t kVp8L[] = {0x56, 0x50, 0x38, 0x4C};   // "VP8L"
constexpr std::uint8_t kVp8X[] = {0x56, 0x50, 0x38, 0x58};   // "VP8X"
constexpr std::uint8_t kFrame[] = {0x41, 0x4E, 0x4D, 0x46};  // "ANMF", an animation frame
constexpr std::uint8_t kVp8StartCode[] = {0x9D, 0x01, 0x2A};
constexpr std::uint8_t kVp8LSignature = 0x2F;
constexpr std::size_t kFormStart = 12;  // "RIFF", its size, "WEBP"
constexpr std::size_t kChunkHeaderSize = 8;
constexpr std::uint32_t kVp8HeaderSize = 10;  // frame tag, start code, width, height
constexpr std::uint32_t kVp8LHeaderSize = 5;  // signature, 14 + 14 + 1 + 3 bits
constexpr std::uint32_t kVp8XSize = 10;       // flags, reserved, canvas width and height
constexpr std::uint32_t kFrameHeaderSize = 16;

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// One chunk: its tag at `at`, its payload after the header.
struct Chunk {
  std::size_t at = 0;
  std::uint32_t size = 0;  // of the payload, without the padding byte

  std::size_t payload() const { return at + kChunkHeaderSize; }
  std::uint64_t paddedEnd() const { return std::uint64_t{payload()} + size + (size & 1); }
};

bool IsTagCharacter(std::uint8_t c) { return c >= 0x20 && c <= 0x7E; }

// The chunk at `at`, if its tag is printable ASCII and it ends, padded, by `end`.
std::optional<Chunk> ReadChunk(const ByteReader& r, std::size_t at, std::size_t end) {
  for (std::size_t i = 0; i < 4; ++i) {
    const auto c = r.Byte(at + i);
    if (!c || !IsTagCharacter(*c)) return std::nullopt;
  }
  const auto size = r.DWordLE(at + 4);
  if (!size) return std::nullopt;
  const Chunk chunk{at, *size};
  if (chunk.paddedEnd() > end) return std::nullopt;
  return chunk;
}

// The frame size of a VP8 key frame: a shown key frame of a known version with its start code
// and a first partition that fits in the chunk.
std::optional<Size> Vp8FrameSize(const ByteReader& r, const Chunk& chunk) {
  if (chunk.size < kVp8HeaderSize) return std::nullopt;
  // In bounds: the chunk lies in the data and holds the whole header.
  const std::size_t at = chunk.payload();
  const std::uint32_t tag = std::uint32_t{*r.Byte(at)} | std::uint32_t{*r.Byte(at + 1)} << 8 |
                            std::uint32_t{*r.Byte(at + 2)} << 16;
  const bool keyFrame = (tag & 1) == 0;
  const std::uint32_t version = tag >> 1 & 7;
  const bool shown = (tag >> 4 & 1) == 1;
  const std::uint32_t firstPartition = tag >> 5;
  if (!keyFrame || version > 3 || !shown || firstPartition > chunk.size - kVp8HeaderSize)
    return std::nullopt;
  if (!r.Matches(at + 3, kVp8StartCode)) return std::nullopt;
  const Size size{*r.WordLE(at + 6) & 0x3FFFu, *r.WordLE(at + 8) & 0x3FFFu};
  if (size.width == 0 || size.height == 0) return std::nullopt;
  return size;
}

// The image size of a lossless bitstream: its signature byte, then sizes less one and a version
// that must be 0.
std::optional<Size> Vp8LImageSize(const ByteReader& r, const Chunk& chunk) {
  if (chunk.size < kVp8LHeaderSize || r.Byte(chunk.payload()) != kVp8LSignature)
    return std::nullopt;
  const std::uint32_t bits = *r.DWordLE(chunk.payload() + 1);  // in bounds: the chunk holds it
  if (bits >> 29 != 0) return std::nullopt;
  return Size{(bits & 0x3FFF) + 1, (bits >> 14 & 0x3FFF) + 1};
}

// The canvas size of the extended header; the format caps its area at 2^32 - 1.
std::optional<Size> CanvasSize(const ByteReader& r, const Chunk& chunk) {
  if (chunk.size < kVp8XSize) return std::nullopt;
  // In bounds: the chunk lies in the data and holds all ten bytes.
  const std::size_t at = chunk.payload();
  const auto uint24 = [&](std::size_t i) {
    return std::uint32_t{*r.Byte(at + i)} | std::uint32_t{*r.Byte(at + i + 1)} << 8 |
           std::uint32_t{*r.Byte(at + i + 2)} << 16;
  };
  const Size size{uint24(4) + 1, uint24(7) + 1};
  if (std::uint64_t{size.width} * size.height > 0xFFFFFFFFu) return std::nullopt;
  return size;
}

// The picture's size from its first chunk, which every WebP file begins with.
std::optional<Size> FirstChunkSize(const ByteReader& r, const Chunk& chunk) {
  if (r.Matches(chunk.at, kVp8)) return Vp8FrameSize(r, chunk);
  if (r.Matches(chunk.at, kVp8L)) return Vp8LImageSize(r, chunk);
  if (r.Matches(chunk.at, kVp8X)) return CanvasSize(r, chunk);
  return std::nullopt;
}

enum class ChunkKind { kBroken, kImage, kOther };

// What a chunk after the first is: an image (a bitstream with a sound header, or an animation
// frame large enough to hold one), broken (a bitstream or frame that is not), or another chunk.
ChunkKind Classify(const ByteReader& r, const Chunk& chunk) {
  const auto image = [](bool sound) { return sound ? ChunkKind::kImage : ChunkKind::kBroken; };
  if (r.Matches(chunk.at, kVp8)) return image(Vp8FrameSize(r, chunk).has_value());
  if (r.Matches(chunk.at, kVp8L)) return image(Vp8LImageSize(r, chunk).has_value());
  if (r.Matches(chunk.at, kFrame)) return image(chunk.size >= kFrameHeaderSize + kChunkHeaderSize);
  return ChunkKind::kOther;
}

// Whether the chunks from `at` fill the form to `end`, none broken, and whether an image comes
// among them.
struct ChunksFill {
  bool filled = false;
  bool image = false;
};

ChunksFill WalkChunks(const ByteReader& r, std::size_t at, std::size_t end) {
  bool image = false;
  while (at != end) {
    const auto chunk = ReadChunk(r, at, end);
    const ChunkKind kind = chunk ? Classify(r, *chunk) : ChunkKind::kBroken;
    if (kind == ChunkKind::kBroken) return {};
    image = image || kind == ChunkKind::kImage;
    at = static_cast<std::size_t>(chunk->paddedEnd());  // in bounds: it ends by `end`
  }
  return {true, image};
}

// The first image chunk from a place on a chain of chunks.
struct FirstImage {
  std::size_t at = npos;
  FirstImage Then(const FirstImage& rest) const { return at != npos ? *this : rest; }
};

// The same by the chains of chunks that earlier walks found, read within the data rather than
// the form: the form is filled if its end is a place on the chain (the chunks before it then lie
// inside it), and an image comes before that end.
ChunksFill ChainFills(const ByteReader& r, std::size_t at, std::size_t end,
                      ChainMemo<FirstImage>& chunks) {
  const auto link = [&](std::size_t place) -> Link<FirstImage> {
    const auto chunk = ReadChunk(r, place, r.size());
    const ChunkKind kind = chunk ? Classify(r, *chunk) : ChunkKind::kBroken;
    if (kind == ChunkKind::kBroken) return {};
    const std::size_t image = kind == ChunkKind::kImage ? place : npos;
    return {LinkKind::kNext, static_cast<std::size_t>(chunk->paddedEnd()), {image}};
  };
  if (!chunks.Reaches(at, end, link)) return {};
  return {true, chunks.Follow(at, link).summary.at < end};
}

std::optional<Span> Measure(ByteView data, std::size_t signatureAt, ChainMemo<FirstImage>* chunks) {
  const ByteReader r(data);
  if (signatureAt < kWebpSignatureOffset || !r.Matches(signatureAt, kWebpSignature))
    return std::nullopt;
  const std::size_t start = signatureAt - kWebpSignatureOffset;
  const auto riffSize = r.DWordLE(start + 4);
  if (!r.Matches(start, kRiff) || !riffSize) return std::nullopt;
  // Chunks padded to even sizes can fill the form exactly only if its size is even too.
  const std::uint64_t length = std::uint64_t{*riffSize} + kChunkHeaderSize;
  if (!Fits(r.size(), start, length)) return std::nullopt;
  const std::size_t end = start + static_cast<std::size_t>(length);

  const auto first = ReadChunk(r, start + kFormStart, end);
  if (!first) return std::nullopt;
  const auto size = FirstChunkSize(r, *first);
  if (!size) return std::nullopt;
  // In bounds of size_t: the first chunk ends by `end`.
  const auto rest = static_cast<std::size_t>(first->paddedEnd());
  const ChunksFill fill = chunks ? ChainFills(r, rest, end, *chunks) : WalkChunks(r, rest, end);
  if (!fill.filled || (r.Matches(first->at, kVp8X) && !fill.image)) return std::nullopt;
  return Span{start, static_cast<std::size_t>(length), size->width, size->height};
}

}  // namespace

std::optional<Span> MeasureWebp(ByteView data, std::size_t signatureAt, WalkMemo* memo) {
  return Measure(data, signatureAt, memo ? &memo->Own<ChainMemo<FirstImage>>() : nullptr);
}

}  // namespace kartolov::deep
