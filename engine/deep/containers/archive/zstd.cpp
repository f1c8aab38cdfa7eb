#include "deep/containers/archive/zstd.h"

#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "bytes/byte_reader.h"
#include "deep/containers/archive/stream_decoding.h"

namespace kartolov::deep {
namespace {

constexpr std::uint32_t kSkippableMagic = 0x184D2A50;  // to 0x184D2A5F
constexpr std::size_t kSkippableHeaderSize = 8;        // magic, size
constexpr std::size_t kBlockHeaderSize = 3;
constexpr std::size_t kChecksumSize = 4;
// The largest window a decoder may keep: 256 MiB, within kDecoderMemory (zstd --long=28).
constexpr int kLargestWindowLog = 28;

using LeaveOut = std::function<void(std::size_t start, std::size_t length)>;

bool IsSkippable(const ByteReader& in, std::size_t at) {
  const auto magic = in.DWordLE(at);
  return magic && (*magic & 0xFFFFFFF0u) == kSkippableMagic;
}

struct FreeContext {
  void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};
// One reader's decoder, made once: a header in junk costs no new one. Let go after a stream
// whose window it grew for, so that it holds no large window while other streams decode.
using Context = std::unique_ptr<ZSTD_DCtx, FreeContext>;
constexpr std::size_t kContextKept = std::size_t{4} << 20;

// A frame decoded by the reader's decoder, which it borrows.
class ZstdPart final : public PartDecoder {
 public:
  explicit ZstdPart(ZSTD_DCtx* context) : context_(context) {}

  DecodeStep Decode(ByteView in, std::span<std::uint8_t> room) override {
    ZSTD_inBuffer input{in.data(), in.size(), 0};
    ZSTD_outBuffer output{room.data(), room.size(), 0};
    const std::size_t code = ZSTD_decompressStream(context_, &output, &input);
    DecodeStep step{input.pos, output.pos, StreamState::kGoesOn};
    if (ZSTD_isError(code)) {
      const ZSTD_ErrorCode error = ZSTD_getErrorCode(code);
      step.state =
          error == ZSTD_error_frameParameter_windowTooLarge || error == ZSTD_error_memory_allocation
              ? StreamState::kNoMemory
              : StreamState::kBroken;
    } else if (code == 0) {
      step.state = StreamState::kEnded;  // the frame decoded and flushed
    }
    return step;
  }

 private:
  ZSTD_DCtx* context_;
};

class ZstdFormat final : public StreamFormat {
 public:
  explicit ZstdFormat(Context& context) : context_(context) {}

  std::unique_ptr<PartDecoder> NewPart() override {
    if (context_) {
      ZSTD_DCtx_reset(context_.get(), ZSTD_reset_session_only);
    } else {
      context_.reset(ZSTD_createDCtx());
      if (context_ && ZSTD_isError(ZSTD_DCtx_setParameter(context_.get(), ZSTD_d_windowLogMax,
                                                          kLargestWindowLog)))
        context_.reset();
      if (!context_) return nullptr;
    }
    return std::make_unique<ZstdPart>(context_.get());
  }

  // Skippable frames, then the next frame.
  std::size_t NextPart(ByteView rest) const override {
    const ByteReader in(rest);
    std::size_t at = 0;
    while (IsSkippable(in, at)) {
      const auto size = in.DWordLE(at + 4);
      if (!size || !in.Has(at + kSkippableHeaderSize, *size)) return npos;
      at += kSkippableHeaderSize + *size;
    }
    return in.Matches(at, kZstdSignature) ? at : npos;
  }

 private:
  Context& context_;
};

// Where a compressed block's raw literals lie in it: from and to, from its start; none where its
// literals are coded.
struct RawLiterals {
  std::size_t from = 0;
  std::size_t to = 0;
};

std::optional<RawLiterals> RawLiteralsOf(const ByteReader& in, std::size_t at, std::size_t size) {
  const auto first = in.Byte(at);
  if (!first || (*first & 3) != 0) return std::nullopt;  // 0: raw literals
  std::size_t header = 1, length = *first >> 3;
  if ((*first >> 2 & 3) == 1) {
    const auto word = in.WordLE(at);
    if (!word) return std::nullopt;
    header = 2, length = *word >> 4;
  } else if ((*first >> 2 & 3) == 3) {
    const auto word = in.WordLE(at);
    const auto third = in.Byte(at + 2);
    if (!word || !third) return std::nullopt;
    header = 3, length = (*word | std::size_t{*third} << 16) >> 4;
  }
  if (header + length > size) return std::nullopt;
  return RawLiterals{header, header + length};
}

// A frame header's length from its descriptor byte: magic, descriptor, window byte unless the
// frame is one segment, dictionary id and content size as the descriptor's flags give them.
std::optional<std::size_t> FrameHeaderSize(const ByteReader& in) {
  const auto descriptor = in.Byte(4);
  if (!descriptor) return std::nullopt;
  constexpr std::size_t kDictionaryIdSizes[] = {0, 1, 2, 4};
  const bool singleSegment = (*descriptor >> 5 & 1) != 0;
  const unsigned contentSizeFlag = *descriptor >> 6;
  const std::size_t contentSize =
      contentSizeFlag == 0 ? (singleSegment ? 1 : 0) : std::size_t{1} << contentSizeFlag;
  const std::size_t size =
      5 + (singleSegment ? 0 : 1) + kDictionaryIdSizes[*descriptor & 3] + contentSize;
  if (!in.Has(0, size)) return std::nullopt;
  return size;
}

// The framing of one frame at data[0, frame.size()): its header, its blocks' headers and what of
// them does not lie in the decoded bytes as it is, and its checksum.
void WalkFrame(ByteView frame, const LeaveOut& leaveOut) {
  const ByteReader in(frame);
  const auto header = FrameHeaderSize(in);
  if (!header) return;
  const bool checksum = (frame[4] & 0x04) != 0;
  std::size_t at = *header, framing = 0;  // framing: where the bytes left out began
  for (bool last = false; !last;) {
    const auto low = in.WordLE(at);
    const auto high = in.Byte(at + 2);
    if (!low || !high) return leaveOut(framing, at - framing);
    const std::uint32_t word = *low | std::uint32_t{*high} << 16;
    last = (word & 1) != 0;
    const std::uint32_t type = word >> 1 & 3, size = word >> 3;
    const std::size_t body = at + kBlockHeaderSize;
    const std::size_t length = type == 1 ? 1 : size;  // an RLE block holds its one byte
    // Cut short inside the block: what of it there is lies as it is or is no picture's.
    if (!in.Has(body, length)) return leaveOut(framing, body - framing);
    const auto literals = type == 2 ? RawLiteralsOf(in, body, size) : std::nullopt;
    if (type == 0 || literals) {
      const std::size_t dataAt = body + (literals ? literals->from : 0);
      leaveOut(framing, dataAt - framing);
      framing = literals ? body + literals->to : body + length;
    }
    at = body + length;
  }
  leaveOut(framing, std::min(frame.size(), at + (checksum ? kChecksumSize : 0)) - framing);
}

// The skippable frames' headers between two frames, in rest.
void WalkSkippable(ByteView rest, const LeaveOut& leaveOut) {
  const ByteReader in(rest);
  for (std::size_t at = 0; IsSkippable(in, at);) {
    const auto size = in.DWordLE(at + 4);
    if (!size || !in.Has(at + kSkippableHeaderSize, *size)) return;
    leaveOut(at, kSkippableHeaderSize);
    at += kSkippableHeaderSize + *size;
  }
}

class ZstdReader final : public ContainerReader {
 public:
  explicit ZstdReader(ByteView data) : data_(data), streams_(data) {}

  void Open(std::size_t signatureAt, ContainerSink& sink) override {
    ZstdFormat format(context_);
    const auto got = streams_.Decode(signatureAt, format, sink, "zstd:");
    if (context_ && ZSTD_sizeof_DCtx(context_.get()) > kContextKept) context_.reset();
    if (!got) return;
    std::size_t last = 0;
    for (const PartPlace& part : got->parts) {
      const auto shifted = [&](std::size_t by) {
        return [&, by](std::size_t start, std::size_t length) {
          if (length > 0) sink.LeftOut(signatureAt + by + start, length);
        };
      };
      WalkSkippable(data_.subspan(signatureAt + last, part.start - last), shifted(last));
      WalkFrame(data_.subspan(signatureAt + part.start, part.end - part.start),
                shifted(part.start));
      last = part.end;
    }
  }

 private:
  ByteView data_;
  PackedStreams streams_;
  Context context_;
};

}  // namespace

std::unique_ptr<ContainerReader> MakeZstdReader(ByteView data) {
  return std::make_unique<ZstdReader>(data);
}

}  // namespace kartolov::deep
