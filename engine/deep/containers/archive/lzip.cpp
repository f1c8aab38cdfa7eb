/*
 * Reads lzip data by pairing liblzma's lzip decoder with the shared packed stream reader, which
 * searches the output under "lzip:".
 */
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
    // Flags of 0 leave out LZMA_CONCATENATED, so the decoder ends after one member and NextPart
    // decides whether another follows.
    return NewLzmaPart(
        [](lzma_stream* stream) { return lzma_lzip_decoder(stream, kDecoderMemory, 0); });
  }
  // Members follow each other with nothing between.
  std::size_t NextPart(ByteView rest) const override {
    return ByteReader(rest).Matches(0, kLzipSignature) ? 0 : npos;
  }
};

}  // namespace

std::unique_ptr<ContainerReader> MakeLzipReader(ByteView data) {
  return std::make_unique<PackedStreamReader<LzipFormat>>(data, "lzip:");
}

}  // namespace kartolov::deep
