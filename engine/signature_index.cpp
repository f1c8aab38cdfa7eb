#include "signature_index.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "signature_kernels.h"

namespace kartolov {
namespace {

using scan::kProbeLength;
using scan::Marking;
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

const scan::Kernel& KernelFor(ScanKernel kernel) {
  switch (kernel) {
#ifdef KARTOLOV_SCAN_X86
    case ScanKernel::kAvx2:
      return scan::kAvx2;
    case ScanKernel::kSsse3:
      return scan::kSsse3;
#endif
    default:
      return scan::kPortable;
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

// Marks blocks [first, first + count) of data for each marking, chunk by chunk: the kernel
// takes a few table sets per load, and the others find the chunk still in cache, so the data is
// read from memory once.
void MarkRun(scan::MarkBlocksFn mark, const std::uint8_t* data, std::size_t first,
             std::size_t count, std::span<const Marking> markings) {
  constexpr std::size_t kChunkBlocks = (32u << 10) / SignatureIndex::kBlock;
  for (std::size_t chunk = first; chunk < first + count; chunk += kChunkBlocks) {
    const std::size_t blocks = std::min(kChunkBlocks, first + count - chunk);
    mark(data, chunk, blocks, markings);
  }
}

// Marks blocks [0, blocks) of data, in runs of whole blocks shared among up to helperThreads
// threads and this one. Each block's mark depends on its own bytes only.
void MarkAll(scan::MarkBlocksFn mark, const std::uint8_t* data, std::size_t blocks,
             std::span<const Marking> markings, unsigned helperThreads) {
  // Below a few MiB a run takes less time than starting a thread.
  constexpr std::size_t kMinBlocksPerRun = (4u << 20) / SignatureIndex::kBlock;
  const std::size_t runs =
      std::max<std::size_t>(1, std::min<std::size_t>(helperThreads + 1, blocks / kMinBlocksPerRun));
  const std::size_t perRun = (blocks + runs - 1) / runs;
  const auto markRun = [&](std::size_t run) {
    const std::size_t first = run * perRun;
    MarkRun(mark, data, first, std::min(perRun, blocks - first), markings);
  };
  std::vector<std::thread> helpers;
  for (std::size_t run = 1; run < runs; ++run) {
    try {
      helpers.emplace_back(markRun, run);
    } catch (const std::system_error&) {
      markRun(run);  // no thread to be had: this one marks it
    }
  }
  markRun(0);
  for (std::thread& helper : helpers) helper.join();
}

}  // namespace

namespace scan {
namespace {

// Byte i: the slots whose probe matches at data + i.
std::uint8_t Hits(const std::uint8_t* data, const ProbeTables& tables) {
  return tables.byte[0][data[0]] & tables.byte[1][data[1]] & tables.byte[2][data[2]];
}

void MarkBlocksPortable(const std::uint8_t* data, std::size_t first, std::size_t count,
                        std::span<const Marking> markings) {
  for (const Marking& m : markings) {
    for (std::size_t b = first; b < first + count; ++b) {
      const std::uint8_t* const block = data + b * SignatureIndex::kBlock;
      std::uint8_t any = 0;
      for (std::size_t i = 0; i < SignatureIndex::kBlock; ++i) any |= Hits(block + i, *m.tables);
      m.marks[b] = any;
    }
  }
}

std::uint64_t ProbePositionsPortable(const std::uint8_t* block, const ProbeTables& tables,
                                     std::uint8_t bit) {
  std::uint64_t positions = 0;
  for (std::size_t i = 0; i < SignatureIndex::kBlock; ++i)
    positions |= std::uint64_t{(Hits(block + i, tables) & bit) != 0} << i;
  return positions;
}

}  // namespace

const Kernel kPortable{MarkBlocksPortable, ProbePositionsPortable};

}  // namespace scan

const char* ScanKernelName(ScanKernel kernel) {
  switch (kernel) {
    case ScanKernel::kAvx2:
      return "avx2";
    case ScanKernel::kSsse3:
      return "ssse3";
    case ScanKernel::kPortable:
      return "portable";
  }
  return "?";
}

std::span<const ScanKernel> AvailableScanKernels() {
  static const std::vector<ScanKernel> kernels = DetectKernels();
  return kernels;
}

SignatureIndex::SignatureIndex(ByteView data, std::span<const ByteView> signatures,
                               ScanKernel kernel, unsigned helperThreads)
    : SignatureIndex(data, signatures, KernelFor(kernel)) {
  MarkTogether(std::span(this, 1), helperThreads);
}

std::vector<SignatureIndex> SignatureIndex::Together(ByteView data,
                                                     std::span<const ByteView> signatures,
                                                     ScanKernel kernel, unsigned helperThreads) {
  std::vector<SignatureIndex> indexes;
  for (std::size_t first = 0; first < signatures.size(); first += kMaxSignatures) {
    const std::size_t count = std::min(kMaxSignatures, signatures.size() - first);
    indexes.push_back(SignatureIndex(data, signatures.subspan(first, count), KernelFor(kernel)));
  }
  MarkTogether(indexes, helperThreads);
  return indexes;
}

SignatureIndex::SignatureIndex(ByteView data, std::span<const ByteView> signatures,
                               const scan::Kernel& kernel)
    : data_(data), kernel_(&kernel) {
  if (signatures.size() > kMaxSignatures) throw std::length_error("too many signatures");
  for (std::size_t slot = 0; slot < signatures.size(); ++slot) {
    const ByteView signature = signatures[slot];
    const auto bit = static_cast<std::uint8_t>(1u << slot);
    const std::size_t length = std::min(signature.size(), kProbeLength);
    const std::size_t shift = ProbeShift(signature, length);
    // An empty signature has no probe bytes and marks nothing: its finder gives npos anyway.
    for (std::size_t k = 0; k < kProbeLength && length > 0; ++k) {
      if (k < length) {
        Accept(tables_, k, signature[shift + k], bit);
      } else {
        AcceptAll(tables_, k, bit);
      }
    }
    signatures_.push_back(signature);
    shifts_.push_back(shift);
  }
}

std::vector<SignatureIndex> SignatureIndex::Again(std::span<const SignatureIndex> like,
                                                  ByteView data, unsigned helperThreads) {
  std::vector<SignatureIndex> indexes;
  for (const SignatureIndex& index : like) {
    indexes.push_back(SignatureIndex());
    SignatureIndex& again = indexes.back();
    again.data_ = data;
    again.kernel_ = index.kernel_;
    again.signatures_ = index.signatures_;
    again.shifts_ = index.shifts_;
    again.tables_ = index.tables_;
  }
  MarkTogether(indexes, helperThreads);
  return indexes;
}

void SignatureIndex::MarkTogether(std::span<SignatureIndex> indexes, unsigned helperThreads) {
  if (indexes.empty()) return;
  const ByteView data = indexes.front().data_;
  const scan::MarkBlocksFn mark = indexes.front().kernel_->markBlocks;
  const std::size_t blocks = (data.size() + kBlock - 1) / kBlock;
  std::vector<Marking> markings;
  for (SignatureIndex& index : indexes) {
    index.marks_.assign(blocks, 0);
    markings.push_back({&index.tables_, index.marks_.data()});
  }

  // The kernel reads kProbeLength - 1 bytes past each block; the blocks near the end, where
  // that would leave the data, run over a zero-padded copy. Probes that match the padding only
  // mark blocks too many, which the finders' exact test sorts out.
  const std::size_t direct =
      data.size() < kProbeLength - 1 ? 0 : (data.size() - (kProbeLength - 1)) / kBlock;
  MarkAll(mark, data.data(), direct, markings, helperThreads);
  std::uint8_t tail[2 * kBlock + kProbeLength - 1] = {};
  const std::size_t rest = data.size() - direct * kBlock;  // less than kBlock + kProbeLength - 1
  if (rest > 0) std::memcpy(tail, data.data() + direct * kBlock, rest);
  std::vector<Marking> tailMarkings;
  for (const Marking& m : markings) tailMarkings.push_back({m.tables, m.marks + direct});
  mark(tail, 0, blocks - direct, tailMarkings);
}

std::size_t SignatureIndex::Slot(ByteView data, ByteView signature) const {
  if (data.data() != data_.data() || data.size() != data_.size()) return npos;
  for (std::size_t slot = 0; slot < signatures_.size(); ++slot) {
    const ByteView own = signatures_[slot];
    if (own.size() == signature.size() && std::equal(own.begin(), own.end(), signature.begin()))
      return slot;
  }
  return npos;
}

std::size_t SignatureIndex::NextMarkedBlock(std::size_t block, std::uint8_t bit,
                                            std::size_t end) const {
  end = std::min(end, marks_.size());
  if (block < end && (marks_[block] & bit) != 0) return block;  // dense candidates
  // Eight blocks at a time: a word holds the bit of each of its bytes where a byte is marked.
  const std::uint64_t spread = bit * 0x0101010101010101ull;
  for (; block + 8 <= end; block += 8) {
    std::uint64_t word;
    std::memcpy(&word, marks_.data() + block, 8);
    word &= spread;
    if (word == 0) continue;
    const int firstBit = std::endian::native == std::endian::little ? std::countr_zero(word)
                                                                    : std::countl_zero(word);
    return block + static_cast<std::size_t>(firstBit) / 8;
  }
  for (; block < end; ++block) {
    if ((marks_[block] & bit) != 0) return block;
  }
  return npos;
}

std::uint64_t SignatureIndex::ProbePositions(std::size_t block, std::uint8_t bit) const {
  const std::size_t start = block * kBlock;
  const std::uint8_t* bytes = data_.data() + start;
  std::uint8_t copy[kBlock + kProbeLength - 1];
  if (data_.size() - start < sizeof copy) {  // the last blocks: pad with zeros, as the pass did
    std::memset(copy, 0, sizeof copy);
    std::memcpy(copy, bytes, data_.size() - start);
    bytes = copy;
  }
  return kernel_->probePositions(bytes, tables_, bit);
}

SignatureIndex::Finder::Finder(const SignatureIndex& index, std::size_t slot)
    : index_(index),
      data_(index.data_.data()),
      // An empty signature never matches: no offsets.
      starts_(index.signatures_[slot].empty() || index.data_.size() < index.signatures_[slot].size()
                  ? 0
                  : index.data_.size() - index.signatures_[slot].size() + 1),
      signature_(index.signatures_[slot]),
      shift_(index.shifts_[slot]),
      width_(signature_.size() <= kProbeLength ? 0
             : signature_.size() >= 8          ? 8
                                               : 4),
      head_(width_ == 0 ? 0 : Load(signature_.data(), width_)),
      tail_(width_ == 0 ? 0 : Load(signature_.data() + signature_.size() - width_, width_)),
      bit_(static_cast<std::uint8_t>(1u << slot)) {}

std::size_t SignatureIndex::Finder::FindInLaterBlocks(std::size_t from) {
  // A match at q has its probe at q + shift, in the block of that offset: every match at or
  // after from lies in a marked block at or after the block of from + shift, at a probe
  // position at or after from + shift.
  const std::size_t start = from + shift_;
  // The blocks that may hold the probe of a match before starts_ (Find asks only below it).
  const std::size_t end = (starts_ - 1 + shift_) / kBlock + 1;
  for (std::size_t block = start / kBlock;
       (block = index_.NextMarkedBlock(block, bit_, end)) != npos; ++block) {
    if (block != block_) {
      positions_ = index_.ProbePositions(block, bit_);
      block_ = block;
    }
    std::uint64_t positions = positions_;
    if (block == start / kBlock) positions &= ~std::uint64_t{0} << (start % kBlock);
    for (; positions != 0; positions &= positions - 1) {
      const std::size_t q = block * kBlock + LowestBit(positions) - shift_;
      if (q >= starts_) return npos;
      if (MatchesAt(q)) return q;
    }
  }
  return npos;
}

}  // namespace kartolov
