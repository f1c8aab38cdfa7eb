#include "deep/containers/archive/brotli.h"

#include <brotli/decode.h>

#include "deep/containers/archive/stream_decoding.h"

namespace kartolov::deep {
namespace {

class BrotliPart final : public PartDecoder {
 public:
  explicit BrotliPart(BrotliDecoderState* state) : state_(state) {}
  BrotliPart(const BrotliPart&) = delete;
  BrotliPart& operator=(const BrotliPart&) = delete;
  ~BrotliPart() override { BrotliDecoderDestroyInstance(state_); }

  DecodeStep Decode(ByteView in, std::span<std::uint8_t> room) override {
    std::size_t availableIn = in.size(), availableOut = room.size();
    const std::uint8_t* nextIn = in.data();
    std::uint8_t* nextOut = room.data();
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        state_, &availableIn, &nextIn, &availableOut, &nextOut, nullptr);
    DecodeStep step{in.size() - availableIn, room.size() - availableOut, StreamState::kGoesOn};
    if (result == BROTLI_DECODER_RESULT_SUCCESS) step.state = StreamState::kEnded;
    if (result == BROTLI_DECODER_RESULT_ERROR) {
      const BrotliDecoderErrorCode error = BrotliDecoderGetErrorCode(state_);
      const bool memory = error <= BROTLI_DECODER_ERROR_ALLOC_CONTEXT_MODES &&
                          error >= BROTLI_DECODER_ERROR_ALLOC_BLOCK_TYPE_TREES;
      step.state = memory ? StreamState::kNoMemory : StreamState::kBroken;
    }
    return step;
  }

 private:
  BrotliDecoderState* state_;
};

class BrotliFormat final : public StreamFormat {
 public:
  std::unique_ptr<PartDecoder> NewPart() override {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (state == nullptr) return nullptr;
    return std::make_unique<BrotliPart>(state);
  }
  std::size_t NextPart(ByteView) const override { return npos; }
};

}  // namespace

std::unique_ptr<ContainerReader> MakeBrotliReader(ByteView data) {
  return std::make_unique<PackedStreamReader<BrotliFormat>>(data, "br:");
}

}  // namespace kartolov::deep
