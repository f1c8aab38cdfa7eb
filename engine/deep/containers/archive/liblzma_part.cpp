/*
 * Adapts liblzma to the part-by-part decoding of a stream. NewLzmaPart makes a decoder and lets
 * init set it up; after that each Decode call lends the stream its input and room, while the
 * coder's state carries over between calls.
 */
#include "deep/containers/archive/liblzma_part.h"

namespace kartolov::deep {
namespace {

class LzmaPart final : public PartDecoder {
 public:
  LzmaPart() = default;
  LzmaPart(const LzmaPart&) = delete;
  LzmaPart& operator=(const LzmaPart&) = delete;
  ~LzmaPart() override { lzma_end(&stream_); }

  // After a failed init the part is still destroyed normally: lzma_end accepts a stream that holds
  // only LZMA_STREAM_INIT.
  bool Start(LzmaDecoderInit init) { return init(&stream_) == LZMA_OK; }

  DecodeStep Decode(ByteView in, std::span<std::uint8_t> room) override {
    stream_.next_in = in.data();
    stream_.avail_in = in.size();
    stream_.next_out = room.data();
    stream_.avail_out = room.size();
    const lzma_ret code = lzma_code(&stream_, LZMA_RUN);
    // liblzma counts down what is left, so the difference is what was used: 100 bytes in with 30
    // left means 70 consumed.
    const DecodeStep step{in.size() - stream_.avail_in, room.size() - stream_.avail_out,
                          StateOf(code)};
    return step;
  }

 private:
  static StreamState StateOf(lzma_ret code) {
    switch (code) {
      case LZMA_OK:
      case LZMA_BUF_ERROR:  // no progress: the caller sees it and looks at why
        return StreamState::kGoesOn;
      case LZMA_STREAM_END:
        return StreamState::kEnded;
      case LZMA_MEMLIMIT_ERROR:
      case LZMA_MEM_ERROR:
        return StreamState::kNoMemory;
      default:
        return StreamState::kBroken;
    }
  }

  lzma_stream stream_ = LZMA_STREAM_INIT;
};

}  // namespace

std::unique_ptr<PartDecoder> NewLzmaPart(LzmaDecoderInit init) {
  auto part = std::make_unique<LzmaPart>();
  if (!part->Start(init)) return nullptr;
  return part;
}

}  // namespace kartolov::deep
