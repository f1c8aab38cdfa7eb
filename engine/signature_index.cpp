#include "signature_index.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

#include "signature_kernels.h"

namespace kartolov {
namespace {

using scan::kProbeLength;
using scan::ProbeTables;

// The window of up to kProbeLength bytes of the signature made of the rarest bytes; later windows
// win ties, so 00 00 02 00 is probed by 00 02 00, which a run of zeros never matches.
std::size_t ProbeShift(ByteView signature, std::size_t length) {
  std::size_t best = 0;
  int bestScore = 0;
  for (std::size_t shift = 0; shift + length <= signature.size(); ++shift) {
    int score = 0;
    for (std::size_t k = 0; k < length; ++k) score += Commonness(signature[shift + k]);
    if (shift == 0 || score <= bestScore) {
      best = shift;
      bestScore = score;
    }
  }
  return best;
}

void Accept(ProbeTables& tables, std::size_t k, std::uint8_t value, std::uint8_t bit) {
  tables.byte[k][value] |= bit;
  tables.low[k][value & 0x0F] |= bit;
  tables.high[k][value >> 4] |= bit;
}

void AcceptAll(ProbeTables& tables, std::size_t k, std::uint8_t bit) {
  for (int value = 0; value < 256; ++value)
    Accept(tables, k, static_cast<std::uint8_t>(value), bit);
}

scan::MarkBlocksFn KernelFunction(ScanKernel kernel) {
  switch (kernel) {
#ifdef KARTOLOV_SCAN_X86
    case ScanKernel::kAvx2:
      return scan::MarkBlocksAvx2;
    case ScanKernel::kSsse3:
      return scan::MarkBlocksSsse3;
#endif
    default:
      return scan::MarkBlocksPortable;
  }
}

std::vector<ScanKernel> DetectKernels() {
  std::vector<ScanKernel> kernels;
#ifdef KARTOLOV_SCAN_X86
  if (__builtin_cpu_supports("avx2")) kernels.push_back(ScanKernel::kAvx2);
  if (__builtin_cpu_supports("ssse3")) kernels.push_back(ScanKernel::kSsse3);
#endif
  kernels.push_back(ScanKernel::kPortable);
  return kernels;
}

}  // namespace

namespace scan {

void MarkBlocksPortable(const std::uint8_t* data, std::size_t blocks, const ProbeTables& tables,
                        std::uint8_t* marks) {
  for (std::size_t b = 0; b < blocks; ++b) {
    const std::uint8_t* const block = data + b * SignatureIndex::kBlock;
    std::uint8_t any = 0;
    for (std::size_t i = 0; i < SignatureIndex::kBlock; ++i) {
      any |= tables.byte[0][block[i]] & tables.byte[1][block[i + 1]] & tables.byte[2][block[i + 2]];
    }
    marks[b] = any;
  }
}

}  // namespace scan

std::span<const ScanKernel> AvailableScanKernels() {
  static const std::vector<ScanKernel> kernels = DetectKernels();
  return kernels;
}

SignatureIndex::SignatureIndex(ByteView data, std::span<const ByteView> signatures,
                               ScanKernel kernel)
    : data_(data) {
  if (signatures.size() > kMaxSignatures) throw std::length_error("too many signatures");
  ProbeTables tables{};
  for (std::size_t slot = 0; slot < signatures.size(); ++slot) {
    const ByteView signature = signatures[slot];
    const auto bit = static_cast<std::uint8_t>(1u << slot);
    const std::size_t length = std::min(signature.size(), kProbeLength);
    const Probe probe{ProbeShift(signature, length), length};
    // An empty signature has no probe bytes and marks nothing: Find gives npos for it anyway.
    for (std::size_t k = 0; k < kProbeLength && length > 0; ++k) {
      if (k < length) {
        Accept(tables, k, signature[probe.shift + k], bit);
      } else {
        AcceptAll(tables, k, bit);
      }
    }
    searchers_.emplace_back(signature);
    probes_.push_back(probe);
  }

  // The kernel reads kProbeLength - 1 bytes past each block; the blocks near the end, where
  // that would leave the data, run over a zero-padded copy. Probes that match the padding only
  // mark blocks too many, which Find's exact search sorts out.
  const std::size_t blocks = (data.size() + kBlock - 1) / kBlock;
  marks_.assign(blocks, 0);
  const scan::MarkBlocksFn mark = KernelFunction(kernel);
  const std::size_t direct =
      data.size() < kProbeLength - 1 ? 0 : (data.size() - (kProbeLength - 1)) / kBlock;
  mark(data.data(), direct, tables, marks_.data());
  std::uint8_t tail[2 * kBlock + kProbeLength - 1] = {};
  const std::size_t rest = data.size() - direct * kBlock;  // less than kBlock + kProbeLength - 1
  if (rest > 0) std::memcpy(tail, data.data() + direct * kBlock, rest);
  mark(tail, blocks - direct, tables, marks_.data() + direct);
}

std::size_t SignatureIndex::Slot(ByteView data, ByteView signature) const {
  if (data.data() != data_.data() || data.size() != data_.size()) return npos;
  for (std::size_t slot = 0; slot < searchers_.size(); ++slot) {
    const ByteView own = searchers_[slot].pattern();
    if (own.size() == signature.size() && std::equal(own.begin(), own.end(), signature.begin()))
      return slot;
  }
  return npos;
}

std::size_t SignatureIndex::NextMarkedBlock(std::size_t block, std::uint8_t bit) const {
  // Eight blocks at a time: a word holds the bit of each of its bytes where a byte is marked.
  const std::uint64_t spread = bit * 0x0101010101010101ull;
  for (; block + 8 <= marks_.size(); block += 8) {
    std::uint64_t word;
    std::memcpy(&word, marks_.data() + block, 8);
    word &= spread;
    if (word == 0) continue;
    const int firstBit = std::endian::native == std::endian::little ? std::countr_zero(word)
                                                                    : std::countl_zero(word);
    return block + static_cast<std::size_t>(firstBit) / 8;
  }
  for (; block < marks_.size(); ++block) {
    if ((marks_[block] & bit) != 0) return block;
  }
  return npos;
}

std::size_t SignatureIndex::Find(std::size_t slot, std::size_t from) const {
  const ByteSearcher& searcher = searchers_[slot];
  const std::size_t size = searcher.size();
  if (size == 0 || from > data_.size() || data_.size() - from < size) return npos;
  const std::size_t shift = probes_[slot].shift;
  const auto bit = static_cast<std::uint8_t>(1u << slot);
  // A match at q has its probe at q + shift, in the block of that offset: every match at or
  // after from lies in a marked block at or after the block of from + shift.
  for (std::size_t block = (from + shift) / kBlock; (block = NextMarkedBlock(block, bit)) != npos;
       ++block) {
    // The matches whose probe starts in this block begin in [first, end); the exact search
    // looks no further than the last byte of a match that begins before end.
    const std::size_t first = std::max(from, block * kBlock - std::min(block * kBlock, shift));
    const std::size_t end = (block + 1) * kBlock - shift;
    const std::size_t limit = std::min(data_.size(), end - 1 + size);
    const std::size_t q = searcher.Find(data_.first(limit), first);
    if (q != npos) return q;
    if (limit == data_.size()) return npos;
  }
  return npos;
}

}  // namespace kartolov
