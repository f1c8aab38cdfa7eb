#include "deep/containers/archive/bzip2.h"

#include <bzlib.h>

#include <algorithm>

#include "bytes/byte_reader.h"
#include "deep/containers/archive/stream_decoding.h"

namespace kartolov::deep {
namespace {

constexpr std::uint8_t kBlockMagic[] = {0x31, 0x41, 0x59, 0x26, 0x53, 0x59};  // pi
constexpr std::uint8_t kEndMagic[] = {0x17, 0x72, 0x45, 0x38, 0x50, 0x90};    // sqrt(pi)
// libbz2 counts in unsigned int: feed and fill it in pieces it can count.
constexpr std::size_t kPiece = std::size_t{1} << 30;

bool IsStreamHeader(ByteView bytes, std::size_t at) {
  const ByteReader in(bytes);
  const auto level = in.Byte(at + 3);
  return in.Matches(at, kBzip2Signature) && level && *level >= '1' && *level <= '9' &&
         (in.Matches(at + 4, kBlockMagic) || in.Matches(at + 4, kEndMagic));
}

class Bzip2Part final : public PartDecoder {
 public:
  Bzip2Part() = default;
  Bzip2Part(const Bzip2Part&) = delete;
  Bzip2Part& operator=(const Bzip2Part&) = delete;
  ~Bzip2Part() override { BZ2_bzDecompressEnd(&stream_); }

  bool Start() { return BZ2_bzDecompressInit(&stream_, 0, 0) == BZ_OK; }

  DecodeStep Decode(ByteView in, std::span<std::uint8_t> room) override {
    const std::size_t give = std::min(kPiece, in.size());
    const std::size_t space = std::min(kPiece, room.size());
    // libbz2 does not write through next_in.
    stream_.next_in = const_cast<char*>(reinterpret_cast<const char*>(in.data()));
    stream_.avail_in = static_cast<unsigned>(give);
    stream_.next_out = reinterpret_cast<char*>(room.data());
    stream_.avail_out = static_cast<unsigned>(space);
    const int code = BZ2_bzDecompress(&stream_);
    const DecodeStep step{give - stream_.avail_in, space - stream_.avail_out,
                          code == BZ_STREAM_END  ? StreamState::kEnded
                          : code == BZ_OK        ? StreamState::kGoesOn
                          : code == BZ_MEM_ERROR ? StreamState::kNoMemory
                                                 : StreamState::kBroken};
    return step;
  }

 private:
  bz_stream stream_{};
};

class Bzip2Format final : public StreamFormat {
 public:
  std::unique_ptr<PartDecoder> NewPart() override {
    auto part = std::make_unique<Bzip2Part>();
    if (!part->Start()) return nullptr;
    return part;
  }
  // Streams follow each other with nothing between.
  std::size_t NextPart(ByteView rest) const override { return IsStreamHeader(rest, 0) ? 0 : npos; }
};

}  // namespace

std::unique_ptr<ContainerReader> MakeBzip2Reader(ByteView data) {
  return std::make_unique<PackedStreamReader<Bzip2Format>>(data, "bzip2:", IsStreamHeader);
}

}  // namespace kartolov::deep
