#include "deep/containers/archive/lz4.h"

#include <lz4.h>
#include <lz4frame.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "bytes/byte_reader.h"
#include "deep/containers/archive/stream_decoding.h"

namespace kartolov::deep {
namespace {

constexpr std::uint32_t kSkippableMagic = 0x184D2A50;  // to 0x184D2A5F
constexpr std::uint32_t kLegacyMagic = 0x184C2102;
constexpr std::size_t kSkippableHeaderSize = 8;  // magic, size
constexpr std::size_t kWordSize = 4;             // a block's size, the end mark, a checksum
constexpr std::uint32_t kUncompressedBit = 0x80000000u;
constexpr int kLegacyBlockSize = 8 << 20;

using LeaveOut = std::function<void(std::size_t start, std::size_t length)>;

bool IsSkippable(const ByteReader& in, std::size_t at) {
  const auto magic = in.DWordLE(at);
  return magic && (*magic & 0xFFFFFFF0u) == kSkippableMagic;
}

// The skippable frames from `at`: where the first byte after them lies, npos where one runs past
// the data. Each one's header said, where leaveOut is given.
std::size_t SkipSkippable(const ByteReader& in, std::size_t at, const LeaveOut* leaveOut) {
  while (IsSkippable(in, at)) {
    const auto size = in.DWordLE(at + 4);
    if (!size || !in.Has(at + kSkippableHeaderSize, *size)) return npos;
    if (leaveOut) (*leaveOut)(at, kSkippableHeaderSize);
    at += kSkippableHeaderSize + *size;
  }
  return at;
}

// The first literals of a compressed block at data[at, at + size): its token and the bytes that
// lengthen their count come before them; what follows them is coded.
struct Literals {
  std::size_t from = 0;
  std::size_t to = 0;
};

Literals FirstLiterals(const ByteReader& in, std::size_t at, std::size_t size) {
  const auto token = in.Byte(at);
  if (!token || size == 0) return {at, at};
  std::size_t length = *token >> 4, from = at + 1;
  if (length == 15) {
    for (std::optional<std::uint8_t> more; (more = in.Byte(from)) && from < at + size;) {
      ++from;
      length += *more;
      if (*more != 255) break;
    }
  }
  const std::size_t to = std::min(at + size, from + std::min(length, size));
  return {std::min(from, to), to};
}

// Collects what a stream leaves out as runs: each run ends where bytes lying as they are begin.
class Runs {
 public:
  explicit Runs(const LeaveOut& leaveOut) : leaveOut_(leaveOut) {}
  void Data(std::size_t from, std::size_t to) {
    leaveOut_(start_, from - start_);
    start_ = to;
  }
  void EndAt(std::size_t end) { leaveOut_(start_, end - start_); }

 private:
  const LeaveOut& leaveOut_;
  std::size_t start_ = 0;
};

// A block at data[at, at + size): an uncompressed one lies as it is, a compressed one's first
// literals do.
void BlockData(const ByteReader& in, std::size_t at, std::size_t size, bool uncompressed,
               Runs& runs) {
  if (uncompressed) return runs.Data(at, at + size);
  const Literals literals = FirstLiterals(in, at, size);
  runs.Data(literals.from, literals.to);
}

// ---- frames ----

class FramePart final : public PartDecoder {
 public:
  explicit FramePart(LZ4F_dctx* context) : context_(context) {}
  FramePart(const FramePart&) = delete;
  FramePart& operator=(const FramePart&) = delete;
  ~FramePart() override { LZ4F_freeDecompressionContext(context_); }

  DecodeStep Decode(ByteView in, std::span<std::uint8_t> room) override {
    std::size_t consumed = in.size(), produced = room.size();
    const std::size_t code =
        LZ4F_decompress(context_, room.data(), &produced, in.data(), &consumed, nullptr);
    if (LZ4F_isError(code)) return {consumed, produced, StreamState::kBroken};
    return {consumed, produced, code == 0 ? StreamState::kEnded : StreamState::kGoesOn};
  }

 private:
  LZ4F_dctx* context_;
};

class FrameFormat final : public StreamFormat {
 public:
  std::unique_ptr<PartDecoder> NewPart() override {
    LZ4F_dctx* context = nullptr;
    if (LZ4F_isError(LZ4F_createDecompressionContext(&context, LZ4F_VERSION))) return nullptr;
    return std::make_unique<FramePart>(context);
  }
  std::size_t NextPart(ByteView rest) const override {
    const ByteReader in(rest);
    const std::size_t at = SkipSkippable(in, 0, nullptr);
    return at != npos && in.Matches(at, kLz4Signature) ? at : npos;
  }
};

// The framing of one frame at data[0, frame.size()).
void WalkFrame(ByteView frame, Runs& runs) {
  const ByteReader in(frame);
  const auto flags = in.Byte(4);
  if (!flags) return runs.EndAt(frame.size());
  const bool blockChecksum = (*flags & 0x10) != 0, contentChecksum = (*flags & 0x04) != 0;
  std::size_t at = 4 + 2 + ((*flags & 0x08) ? 8 : 0) + ((*flags & 0x01) ? 4 : 0) + 1;
  while (const auto word = in.DWordLE(at)) {
    at += kWordSize;
    if (*word == 0) return runs.EndAt(std::min(frame.size(), at + (contentChecksum ? 4 : 0)));
    const std::size_t size = *word & ~kUncompressedBit;
    // Cut short inside the block: what of it there is lies as it is or is no picture's.
    if (!in.Has(at, size)) return runs.EndAt(at);
    BlockData(in, at, size, (*word & kUncompressedBit) != 0, runs);
    at += size + (blockChecksum ? kWordSize : 0);
  }
  runs.EndAt(frame.size());
}

class Lz4Reader final : public ContainerReader {
 public:
  explicit Lz4Reader(ByteView data) : data_(data), streams_(data) {}

  void Open(std::size_t signatureAt, ContainerSink& sink) override {
    FrameFormat format;
    const auto got = streams_.Decode(signatureAt, format, sink, "lz4:");
    if (!got) return;
    const ByteView stream = data_.subspan(signatureAt, got->consumed);
    std::size_t last = 0;
    for (const PartPlace& part : got->parts) {
      const LeaveOut shifted = [&, by = part.start](std::size_t start, std::size_t length) {
        if (length > 0) sink.LeftOut(signatureAt + by + start, length);
      };
      const LeaveOut between = [&, by = last](std::size_t start, std::size_t length) {
        if (length > 0) sink.LeftOut(signatureAt + by + start, length);
      };
      SkipSkippable(ByteReader(stream.subspan(last, part.start - last)), 0, &between);
      Runs runs(shifted);
      WalkFrame(stream.subspan(part.start, part.end - part.start), runs);
      last = part.end;
    }
  }

 private:
  ByteView data_;
  PackedStreams streams_;
};

// ---- the legacy format ----

// The legacy stream's blocks one after another, each decoded whole into a block of its own and
// handed on as room allows. The block grows with what a block may decode to (LZ4 packs at most
// 255 bytes into one), so that a header in junk costs no 8 MiB.
class LegacyPart final : public PartDecoder {
 public:
  DecodeStep Decode(ByteView in, std::span<std::uint8_t> room) override {
    DecodeStep step;
    if (given_ == held_) {
      if (last_) return {0, 0, StreamState::kEnded};
      step = NextBlock(in);
      if (step.state != StreamState::kGoesOn) return step;
    }
    step.produced = std::min(room.size(), held_ - given_);
    std::memcpy(room.data(), block_.get() + given_, step.produced);
    given_ += step.produced;
    if (given_ == held_ && last_) step.state = StreamState::kEnded;
    return step;
  }

 private:
  DecodeStep NextBlock(ByteView in) {
    const ByteReader reader(in);
    std::size_t at = reader.DWordLE(0) == kLegacyMagic ? kWordSize : 0;  // a stream after it
    const auto size = reader.DWordLE(at);
    const auto bound = static_cast<std::uint32_t>(LZ4_compressBound(kLegacyBlockSize));
    // Where no block follows, the stream ended with the one before (the format has no end mark):
    // before the first one, these were no stream.
    const StreamState noBlock = blocks_ == 0 ? StreamState::kBroken : StreamState::kEnded;
    if (!size || *size == 0 || *size > bound) return {0, 0, noBlock};
    if (!reader.Has(at + kWordSize, *size)) return {0, 0, StreamState::kBroken};
    at += kWordSize;
    const int room = static_cast<int>(
        std::min<std::uint64_t>(kLegacyBlockSize, std::uint64_t{*size} * 256 + 64));
    if (room > capacity_) {
      block_ = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(room));
      capacity_ = room;
    }
    const int got =
        LZ4_decompress_safe(reinterpret_cast<const char*>(in.data() + at),
                            reinterpret_cast<char*>(block_.get()), static_cast<int>(*size), room);
    if (got < 0) return {0, 0, StreamState::kBroken};
    held_ = static_cast<std::size_t>(got);
    ++blocks_;
    given_ = 0;
    last_ = got < kLegacyBlockSize;  // every block but the last decodes to 8 MiB
    return {at + *size, 0, StreamState::kGoesOn};
  }

  std::unique_ptr<std::uint8_t[]> block_;
  int capacity_ = 0;       // of block_
  std::size_t held_ = 0;   // decoded in block_
  std::size_t given_ = 0;  // of them handed on
  std::size_t blocks_ = 0;
  bool last_ = false;
};

class LegacyFormat final : public StreamFormat {
 public:
  std::unique_ptr<PartDecoder> NewPart() override { return std::make_unique<LegacyPart>(); }
  std::size_t NextPart(ByteView) const override { return npos; }
};

// The legacy stream's framing at data[0, stream.size()): its magics and each block's size word
// and coded part.
void WalkLegacy(ByteView stream, Runs& runs) {
  const ByteReader in(stream);
  std::size_t at = 0;
  while (at < stream.size()) {
    if (in.DWordLE(at) == kLegacyMagic) at += kWordSize;
    const auto size = in.DWordLE(at);
    if (!size) break;
    at += kWordSize;
    if (!in.Has(at, *size)) return runs.EndAt(at);
    BlockData(in, at, *size, false, runs);
    at += *size;
  }
  runs.EndAt(stream.size());
}

class Lz4LegacyReader final : public ContainerReader {
 public:
  explicit Lz4LegacyReader(ByteView data) : data_(data), streams_(data) {}

  void Open(std::size_t signatureAt, ContainerSink& sink) override {
    LegacyFormat format;
    const auto got = streams_.Decode(signatureAt, format, sink, "lz4:");
    if (!got) return;
    const LeaveOut shifted = [&](std::size_t start, std::size_t length) {
      if (length > 0) sink.LeftOut(signatureAt + start, length);
    };
    Runs runs(shifted);
    WalkLegacy(data_.subspan(signatureAt, got->consumed), runs);
  }

 private:
  ByteView data_;
  PackedStreams streams_;
};

}  // namespace

std::unique_ptr<ContainerReader> MakeLz4Reader(ByteView data) {
  return std::make_unique<Lz4Reader>(data);
}

std::unique_ptr<ContainerReader> MakeLz4LegacyReader(ByteView data) {
  return std::make_unique<Lz4LegacyReader>(data);
}

}  // namespace kartolov::deep
