#include "deep/containers/archive/lzip.h"

#include <lzma.h>

#include "bytes/byte_reader.h"
#include "deep/containers/archive/liblzma_part.h"
#include "deep/containers/archive/stream_decoding.h"

namespace kartolov::deep {
namespace {

class LzipFormat final : public StreamFormat {
 public:
  std::unique_ptr<PartDecoder> NewPart() override {
    return NewLzmaPart(
        [](lzma_stream* stream) { return lzma_lzip_decoder(stream, kDecoderMemory, 0); });
  }
  // Members follow each other with nothing between.
  std::size_t NextPart(ByteView rest) const override {
    return ByteReader(rest).Matches(0, kLzipSignature) ? 0 : npos;
  }
};

class LzipReader final : public ContainerReader {
 public:
  explicit LzipReader(ByteView data) : streams_(data) {}

  void Open(std::size_t signatureAt, ContainerSink& sink) override {
    LzipFormat format;
    streams_.Decode(signatureAt, format, sink, "lzip:");
  }

 private:
  PackedStreams streams_;
};

}  // namespace

std::unique_ptr<ContainerReader> MakeLzipReader(ByteView data) {
  return std::make_unique<LzipReader>(data);
}

}  // namespace kartolov::deep
