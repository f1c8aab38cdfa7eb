#include "deep/containers/archive/xz.h"

#include <lzma.h>

#include <algorithm>
#include <functional>

#include "bytes/byte_reader.h"
#include "deep/containers/archive/liblzma_part.h"
#include "deep/containers/archive/lzma2_chunks.h"
#include "deep/containers/archive/stream_decoding.h"

namespace kartolov::deep {
namespace {

constexpr std::size_t kStreamHeaderSize = 12;  // magic, flags, CRC-32; the footer as long

using LeaveOut = std::function<void(std::size_t start, std::size_t length)>;

class XzFormat final : public StreamFormat {
 public:
  std::unique_ptr<PartDecoder> NewPart() override {
    return NewLzmaPart(
        [](lzma_stream* stream) { return lzma_stream_decoder(stream, kDecoderMemory, 0); });
  }

  // Stream padding: zero bytes in fours, then the next stream's header.
  std::size_t NextPart(ByteView rest) const override {
    const std::size_t zeros = static_cast<std::size_t>(
        std::find_if(rest.begin(), rest.end(), [](std::uint8_t b) { return b != 0; }) -
        rest.begin());
    const std::size_t padding = zeros - zeros % 4;
    return ByteReader(rest).Matches(padding, kXzSignature) ? padding : npos;
  }
};

// The packed bytes a block took before its padding and check, its header read; 0 where they
// cannot be told without decoding (a chain that does not end in LZMA2, its size not given).
std::size_t BlockData(ByteView rest, const lzma_block& block, std::size_t at,
                      const LeaveOut& leaveOut) {
  if (block.filters[0].id == LZMA_VLI_UNKNOWN) return 0;
  std::size_t last = 0;
  while (block.filters[last + 1].id != LZMA_VLI_UNKNOWN) ++last;
  if (block.filters[last].id == LZMA_FILTER_LZMA2) {
    const Lzma2Walk walk = WalkLzma2Chunks(
        rest, [&](std::size_t start, std::size_t length) { leaveOut(at + start, length); });
    leaveOut(at + walk.length, walk.cutHeader);  // the stream cut short inside that chunk
    return walk.ended ? walk.length : 0;
  }
  if (block.compressed_size == LZMA_VLI_UNKNOWN || block.compressed_size > rest.size()) return 0;
  return static_cast<std::size_t>(block.compressed_size);
}

// The block at `at` of a stream whose flags are given: its header and check, and its LZMA2
// chunks' headers, said; where the next one begins, npos where this one cannot be walked.
std::size_t WalkBlock(ByteView stream, std::size_t at, const lzma_stream_flags& flags,
                      const LeaveOut& leaveOut) {
  lzma_filter filters[LZMA_FILTERS_MAX + 1];
  lzma_block block{};
  block.version = 1;
  block.check = flags.check;
  block.filters = filters;
  block.header_size = lzma_block_header_size_decode(stream[at]);
  if (stream.size() - at < block.header_size ||
      lzma_block_header_decode(&block, nullptr, stream.data() + at) != LZMA_OK)
    return npos;
  leaveOut(at, block.header_size);
  const std::size_t dataAt = at + block.header_size;
  const std::size_t packed = BlockData(stream.subspan(dataAt), block, dataAt, leaveOut);
  lzma_filters_free(filters, nullptr);
  if (packed == 0) return npos;
  const std::size_t padding = (4 - (block.header_size + packed) % 4) % 4;
  const std::size_t trailer = padding + lzma_check_size(flags.check);
  if (stream.size() - dataAt - packed < trailer) return npos;
  leaveOut(dataAt + packed, trailer);
  return dataAt + packed + trailer;
}

// The framing of one stream, data[0, stream.size()): everything but the chunks' data.
void WalkStream(ByteView stream, const LeaveOut& leaveOut) {
  lzma_stream_flags flags;
  if (stream.size() < kStreamHeaderSize ||
      lzma_stream_header_decode(&flags, stream.data()) != LZMA_OK)
    return;
  leaveOut(0, kStreamHeaderSize);
  std::size_t at = kStreamHeaderSize;
  while (at < stream.size() && stream[at] != 0) {  // 0: the index indicator
    at = WalkBlock(stream, at, flags, leaveOut);
    if (at == npos) return;
  }
  leaveOut(at, stream.size() - at);  // the index and the footer
}

class XzReader final : public ContainerReader {
 public:
  explicit XzReader(ByteView data) : data_(data), streams_(data) {}

  void Open(std::size_t signatureAt, ContainerSink& sink) override {
    XzFormat format;
    const auto got = streams_.Decode(signatureAt, format, sink, "xz:");
    if (!got) return;
    const LeaveOut leaveOut = [&](std::size_t start, std::size_t length) {
      if (length > 0) sink.LeftOut(signatureAt + start, length);
    };
    std::size_t last = 0;  // where the stream before ended
    for (const PartPlace& part : got->parts) {
      leaveOut(last, part.start - last);  // the padding before it
      WalkStream(data_.subspan(signatureAt + part.start, part.end - part.start),
                 [&](std::size_t s, std::size_t n) { leaveOut(part.start + s, n); });
      last = part.end;
    }
  }

 private:
  ByteView data_;
  PackedStreams streams_;
};

}  // namespace

std::unique_ptr<ContainerReader> MakeXzReader(ByteView data) {
  return std::make_unique<XzReader>(data);
}

}  // namespace kartolov::deep
