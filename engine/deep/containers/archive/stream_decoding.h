#pragma once
// What the compressed-stream readers share (xz, lzma, lzip, bzip2, zstd, lz4, brotli): a
// library's decoder driven over packed bytes in memory into a buffer that grows with what
// decodes, never past the sink's allowance, and the stream handed over with what stopped it
// said. A stream of several parts (xz streams, bzip2 streams as pbzip2 writes them, zstd and lz4
// frames) decodes to one run of bytes, as the format's own tool gives it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "bytes/read_stretches.h"
#include "deep/containers/container.h"

namespace kartolov::deep {

// Where a decoder left its stream after one call.
enum class StreamState {
  kGoesOn,
  kEnded,
  kBroken,
  kNoMemory,  // the part would take more memory than a decoder may (kDecoderMemory)
};

struct DecodeStep {
  std::size_t consumed = 0;  // of the packed bytes given
  std::size_t produced = 0;  // into the room given
  StreamState state = StreamState::kGoesOn;
};

// One part's decoder of one library, made again for each part of a stream.
class PartDecoder {
 public:
  virtual ~PartDecoder() = default;
  // Decodes from `in` (the packed bytes not yet taken, to the end of what the stream may read)
  // into `room` as far as either goes; kEnded at the end of its part.
  virtual DecodeStep Decode(ByteView in, std::span<std::uint8_t> room) = 0;
};

// A format's parts: how each begins and what may lie between them.
class StreamFormat {
 public:
  virtual ~StreamFormat() = default;
  // A decoder for the next part; null where the library cannot make one (its memory), which
  // breaks the stream.
  virtual std::unique_ptr<PartDecoder> NewPart() = 0;
  // Where after a part's end (`rest` its following bytes) the next part begins: the bytes of
  // padding to skip, npos where no part follows.
  virtual std::size_t NextPart(ByteView rest) const = 0;
};

// Where a part lay in the packed bytes; the last one's end is where decoding stopped, where the
// stream did not end.
struct PartPlace {
  std::size_t start = 0;
  std::size_t end = 0;
};

struct StreamDecoded {
  std::size_t consumed = 0;      // the packed bytes the stream's parts took
  std::vector<PartPlace> parts;  // from the stream's start, the padding between them left out
  StreamState state = StreamState::kGoesOn;  // kGoesOn: the packed bytes ended before it did
  bool limited = false;                      // it went on past the allowance
};

// Decodes packed with its format into out (emptied first), keeping at most limit bytes: the
// room grows by half as it fills, so that it follows what decodes, not the input.
StreamDecoded DecodeParts(StreamFormat& format, ByteView packed, std::size_t limit,
                          std::vector<std::uint8_t>& out);

// The streams of one kind found in one buffer, each decoded once: a signature in the packed
// bytes of a stream decoded before is a chance pattern there, and a stream stops where the next
// one decoded before begins.
class PackedStreams {
 public:
  explicit PackedStreams(ByteView data) : data_(data) {}

  // Decodes the stream at data[start, ...) and hands it to the sink as `step` at `start`, having
  // said what it decoded, kStreamCut or kBudgetSpent where the allowance stopped it and kBroken
  // where it broke or the data ended first (what came before searched), kNoMemory where it would
  // take more memory than a decoder may. Nothing where it was decoded before, lies in bytes
  // decoded before, or decodes to nothing and breaks (bytes that only looked like a header).
  std::optional<StreamDecoded> Decode(std::size_t start, StreamFormat& format, ContainerSink& sink,
                                      std::string_view step);

 private:
  ByteView data_;
  ReadStretches stretches_;
  std::vector<std::uint8_t> out_;
};

// The reader of a compressed-stream format: at each candidate whose header `starts` accepts (every
// one, where none is given), the stream and those its format joins to it decoded by PackedStreams
// and handed over as `step` ("bzip2:").
template <class Format>
class PackedStreamReader final : public ContainerReader {
 public:
  using Starts = bool (*)(ByteView data, std::size_t at);
  PackedStreamReader(ByteView data, std::string_view step, Starts starts = nullptr)
      : data_(data), step_(step), starts_(starts), streams_(data) {}

  void Open(std::size_t signatureAt, ContainerSink& sink) override {
    if (starts_ != nullptr && !starts_(data_, signatureAt)) return;
    Format format;
    streams_.Decode(signatureAt, format, sink, step_);
  }

 private:
  ByteView data_;
  std::string_view step_;
  Starts starts_;
  PackedStreams streams_;
};

// The most memory a decoder may take for its dictionary or window: a larger one is refused
// (kNoMemory) rather than left to fail on a 32-bit machine or crowd out the analysis.
inline constexpr std::uint64_t kDecoderMemory = std::uint64_t{320} << 20;

}  // namespace kartolov::deep
