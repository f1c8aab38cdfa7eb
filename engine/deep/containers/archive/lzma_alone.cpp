/*
 * Recognises .lzma data by the plausibility of its header fields, then decodes it through liblzma
 * as a stream of a single part. IsStrictHeader goes to the shared reader along with the data.
 */
#include "deep/containers/archive/lzma_alone.h"

#include <lzma.h>

#include <bit>

#include "bytes/byte_reader.h"
#include "deep/containers/archive/liblzma_part.h"
#include "deep/containers/archive/stream_decoding.h"

namespace kartolov::deep {
namespace {

constexpr std::size_t kHeaderSize = 13;  // properties, dictionary size, uncompressed size
constexpr std::uint32_t kSmallestDictionary = 1u << 12;
constexpr std::uint32_t kLargestDictionary = 1u << 30;
constexpr std::uint64_t kLargestSize = std::uint64_t{1} << 38;
constexpr std::uint64_t kSizeUnknown = ~std::uint64_t{0};

// 2^n or 2^n + 2^(n-1): the sizes encoders write.
bool IsEncodersDictionary(std::uint32_t size) {
  // The range check also keeps zero from bit_floor. 24 MiB passes as 16 + 8; 20 MiB fails, being
  // neither 16 nor 24.
  if (size < kSmallestDictionary || size > kLargestDictionary) return false;
  const std::uint32_t top = std::bit_floor(size);
  return size == top || size == top + top / 2;
}

bool IsStrictHeader(ByteView data, std::size_t at) {
  const ByteReader in(data);
  const auto properties = in.Byte(at);
  const auto dictionary = in.DWordLE(at + 1);
  const auto low = in.DWordLE(at + 5), high = in.DWordLE(at + 9);
  const auto firstCodeByte = in.Byte(at + kHeaderSize);
  if (!properties || !dictionary || !low || !high || !firstCodeByte) return false;
  // The size is stored low word first: high 1 and low 0 make 4 GiB. The properties byte is (pb * 5
  // + lp) * 9 + lc, at most (4 * 5 + 4) * 9 + 8 = 224.
  const std::uint64_t size = std::uint64_t{*high} << 32 | *low;
  return *properties < 225 && IsEncodersDictionary(*dictionary) &&
         (size == kSizeUnknown || size < kLargestSize) && *firstCodeByte == 0;
}

class LzmaAloneFormat final : public StreamFormat {
 public:
  std::unique_ptr<PartDecoder> NewPart() override {
    return NewLzmaPart(
        [](lzma_stream* stream) { return lzma_alone_decoder(stream, kDecoderMemory); });
  }
  // Nothing marks a following stream, so the first one is also the last.
  std::size_t NextPart(ByteView) const override { return npos; }
};

}  // namespace

std::unique_ptr<ContainerReader> MakeLzmaAloneReader(ByteView data) {
  return std::make_unique<PackedStreamReader<LzmaAloneFormat>>(data, "lzma:", IsStrictHeader);
}

}  // namespace kartolov::deep
