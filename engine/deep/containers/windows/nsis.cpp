#include "deep/containers/windows/nsis.h"

#include <lzma.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "bytes/byte_reader.h"
#include "bytes/extent.h"
#include "deep/containers/inflate.h"
#include "deep/containers/windows/nsis_bzip2.h"

namespace kartolov::deep {
namespace {

constexpr std::size_t kSignatureAt = 4;  // in the first header, after its flags
constexpr std::size_t kFirstHeaderSize = 28;
constexpr std::uint32_t kCompressed = 0x80000000u;
constexpr std::uint32_t kNoCrc = 0x04;
constexpr std::uint8_t kLzmaProperties = 0x5D;  // lc 3, lp 0, pb 2: what NSIS writes
constexpr std::size_t kLzmaPropertiesSize = 5;
constexpr std::uint8_t kBzip2Block = 0x31;  // NSIS's bzip2 block marker, where "BZh" would be

enum class Method { kDeflate, kLzma, kBzip2 };

Method MethodOf(ByteView block) {
  if (!block.empty() && block[0] == kLzmaProperties) return Method::kLzma;
  if (!block.empty() && block[0] == kBzip2Block) return Method::kBzip2;
  return Method::kDeflate;
}

struct Decoded {
  bool ended = false;    // the block reached its own end
  bool limited = false;  // it went on past the limit
};

// Raw LZMA after its properties, with liblzma and a dictionary of at most `dictionary` bytes,
// into out (emptied first), at most `limit` bytes. Sets `asked` to the dictionary the properties
// ask for.
Decoded DecodeLzmaWithin(ByteView block, std::size_t limit, std::uint64_t dictionary,
                         std::uint64_t& asked, std::vector<std::uint8_t>& out) {
  out.clear();
  Decoded result;
  if (block.size() < kLzmaPropertiesSize) return result;
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
  if (lzma_properties_decode(&filters[0], nullptr, block.data(), kLzmaPropertiesSize) != LZMA_OK)
    return result;
  auto* options = static_cast<lzma_options_lzma*>(filters[0].options);
  asked = options->dict_size;
  options->dict_size = static_cast<std::uint32_t>(
      std::max<std::uint64_t>(std::min(asked, dictionary), LZMA_DICT_SIZE_MIN));
  lzma_stream z = LZMA_STREAM_INIT;
  const lzma_ret init = lzma_raw_decoder(&z, filters);
  std::free(filters[0].options);
  if (init != LZMA_OK) return result;
  z.next_in = block.data() + kLzmaPropertiesSize;
  z.avail_in = block.size() - kLzmaPropertiesSize;
  constexpr std::size_t kPiece = 1 << 16;
  lzma_ret ret = LZMA_OK;
  while (ret == LZMA_OK && out.size() < limit) {
    const std::size_t before = out.size();
    const std::size_t piece = std::min(kPiece, limit - before);
    out.resize(before + piece);
    z.next_out = out.data() + before;
    z.avail_out = piece;
    ret = lzma_code(&z, z.avail_in == 0 ? LZMA_FINISH : LZMA_RUN);
    out.resize(before + piece - z.avail_out);
    if (ret == LZMA_OK && z.avail_in == 0 && z.avail_out != 0) break;  // its input ran out
  }
  // NSIS ends each LZMA block with the end marker: input that runs out before it is cut short.
  result.ended = ret == LZMA_STREAM_END;
  result.limited = !result.ended && ret == LZMA_OK && out.size() == limit;
  lzma_end(&z);
  return result;
}

// The dictionary a block is decoded with first: the one its properties ask for (NSIS's default
// is 8 MiB, and they may ask for 4 GiB), but no more than 16 times the block (and 64 KiB), so
// that a candidate of a few bytes does not take gigabytes of memory.
std::uint64_t FirstDictionary(ByteView block) {
  return std::max<std::uint64_t>(std::uint64_t{16} * block.size(), std::uint64_t{64} << 10);
}

// NSIS's LZMA block, decoded with a dictionary no larger than its output needs: no match reaches
// further back than the output goes, so a block whose output outgrows the first dictionary and
// then breaks is decoded again with the one its properties ask for (up to the limit).
Decoded DecodeLzma(ByteView block, std::size_t limit, std::vector<std::uint8_t>& out) {
  std::uint64_t asked = 0;
  const std::uint64_t dictionary = FirstDictionary(block);
  const Decoded first = DecodeLzmaWithin(block, limit, dictionary, asked, out);
  if (first.ended || first.limited || asked <= dictionary || out.size() <= dictionary) return first;
  return DecodeLzmaWithin(block, limit, limit, asked, out);
}

class NsisReader : public ContainerReader {
 public:
  explicit NsisReader(ByteView data) : data_(data) {}

  void Open(std::size_t signatureAt, ContainerSink& sink) override {
    if (signatureAt < kSignatureAt) return;
    const std::size_t at = signatureAt - kSignatureAt;
    const ByteReader in(data_);
    const auto flags = in.DWordLE(at);
    const auto headerLength = in.DWordLE(at + 20), length = in.DWordLE(at + 24);
    // The data's length takes in the first header and, unless the flags say none, a CRC-32 last.
    const std::size_t trailer = flags && (*flags & kNoCrc) ? 0 : 4;
    if (!in.Matches(signatureAt, kNsisSignature) || !headerLength || !length ||
        *length < kFirstHeaderSize + trailer || !sink.FirstDecodeOf(at))
      return;
    // The data as far as the file holds it (what is cut off is reported as its blocks break).
    const std::size_t end = Fits(data_.size(), at, *length) ? at + *length - trailer : data_.size();
    const ByteView data = data_.subspan(at + kFirstHeaderSize, end - at - kFirstHeaderSize);
    // Its header is decoded whole before any file: with less allowed, nothing can be read.
    if (sink.DecodeAllowance() < *headerLength) return sink.Unreadable(Unread::kBudgetSpent);
    if (!ReadBlocks(data, *headerLength, sink)) ReadSolid(data, *headerLength, sink);
  }

 private:
  // Decodes one block by its method into out_, counted against the analysis's budget whether or
  // not it proves to be an installer's; false where the analysis may decode nothing more (said to
  // the sink).
  bool DecodeBlock(ByteView block, Method method, ContainerSink& sink, Decoded& got) {
    const std::size_t allowance = sink.DecodeAllowance();
    if (allowance == 0) {
      sink.Unreadable(Unread::kBudgetSpent);
      return false;
    }
    switch (method) {
      case Method::kBzip2: {
        const NsisBzip2Decoded decoded = DecodeNsisBzip2(block, allowance, out_);
        got = {decoded.ended, decoded.limited};
        break;
      }
      case Method::kLzma:
        got = DecodeLzma(block, allowance, out_);
        break;
      case Method::kDeflate:
        const Inflated inflated = Inflate(block, Wrapping::kRaw, allowance, out_);
        got = {inflated.ended, inflated.limited};
        break;
    }
    sink.Decoded(out_.size());
    return true;
  }

  // The n-th file of the data, placed n-th.
  void HandOver(std::size_t number, ByteView bytes, ContainerSink& sink) {
    if (!bytes.empty()) sink.Stream("nsis:" + std::to_string(number), number, bytes);
  }

  // A stored file as it lies, within the allowance a decoded one would have; false where the
  // analysis may take nothing more.
  bool HandOverStored(std::size_t number, ByteView block, std::size_t size, ContainerSink& sink) {
    const std::size_t allowance = sink.DecodeAllowance();
    if (allowance == 0) {
      sink.Unreadable(Unread::kBudgetSpent);
      return false;
    }
    HandOver(number, block.first(std::min(block.size(), allowance)), sink);
    if (block.size() > allowance)
      sink.Unreadable(Unread::kStreamCut);
    else if (block.size() < size)
      sink.Unreadable(Unread::kBroken);
    return true;
  }

  void SayWhyItEnded(const Decoded& got, ContainerSink& sink) {
    if (got.limited)
      sink.Unreadable(Unread::kStreamCut);
    else if (!got.ended)
      sink.Unreadable(Unread::kBroken);
  }

  // Not solid: the header a block of its own, compressed to exactly its length (or stored, with
  // SetCompress off, as long as it is). False where the data is no such block (a solid
  // installer's), with nothing reported.
  bool ReadBlocks(ByteView data, std::uint32_t headerLength, ContainerSink& sink) {
    const ByteReader in(data);
    const auto first = in.DWordLE(0);
    if (!first || !Fits(data.size(), 4, *first & ~kCompressed)) return false;
    const ByteView header = data.subspan(4, *first & ~kCompressed);
    // One method for every block, known by the header's first byte when it is compressed: a
    // deflated file's may be anything.
    std::optional<Method> method;
    if (*first & kCompressed) {
      method = MethodOf(header);
      Decoded got;
      // Its header decodes to the length the first header gives: a check no solid data passes.
      if (!DecodeBlock(header, *method, sink, got) || !got.ended || out_.size() != headerLength)
        return false;
    } else if (header.size() != headerLength) {
      return false;
    }
    ReadFiles(data, 4 + header.size(), method, sink);
    return true;
  }

  // The files' blocks from `next` on, each after its length; the compressed ones decoded by the
  // installer's method, or by their own first byte where the header did not show it.
  void ReadFiles(ByteView data, std::size_t next, std::optional<Method> method,
                 ContainerSink& sink) {
    const ByteReader in(data);
    Decoded got;
    for (std::size_t number = 1; in.Has(next, 4); ++number) {
      const std::uint32_t field = *in.DWordLE(next);
      const std::size_t size = field & ~kCompressed;
      const ByteView block =
          data.subspan(next + 4, std::min<std::size_t>(size, data.size() - next - 4));
      if (!(field & kCompressed)) {
        if (!HandOverStored(number, block, size, sink)) return;
      } else {
        if (!DecodeBlock(block, method.value_or(MethodOf(block)), sink, got)) return;
        HandOver(number, out_, sink);
        SayWhyItEnded(got, sink);
      }
      if (block.size() < size) return;
      next += 4 + size;
    }
  }

  // Solid: one block of the header and the files, each after its length.
  void ReadSolid(ByteView data, std::uint32_t headerLength, ContainerSink& sink) {
    Decoded got;
    if (!DecodeBlock(data, MethodOf(data), sink, got)) return;
    const ByteReader in(out_);
    // A solid block begins with the header's length: no other data is taken for an installer.
    if (in.DWordLE(0) != headerLength) return;
    if (!Fits(out_.size(), 4, headerLength)) return SayWhyItEnded(got, sink);
    std::size_t next = 4 + std::size_t{headerLength};
    for (std::size_t number = 1; in.Has(next, 4); ++number) {
      const std::uint32_t size = *in.DWordLE(next);
      const std::size_t take = std::min<std::size_t>(size, out_.size() - next - 4);
      HandOver(number, ByteView(out_).subspan(next + 4, take), sink);
      if (take < size) break;
      next += 4 + std::size_t{size};
    }
    SayWhyItEnded(got, sink);
  }

  ByteView data_;
  std::vector<std::uint8_t> out_;
};

}  // namespace

std::unique_ptr<ContainerReader> MakeNsisReader(ByteView data) {
  return std::make_unique<NsisReader>(data);
}

}  // namespace kartolov::deep
