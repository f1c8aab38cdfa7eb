#pragma once
// Where up to eight signatures may begin, found for all of them in one pass over the data.
//
// The pass keeps one byte per 64-byte block: bit s says that a short probe taken from inside
// signature s (up to three of its rarest consecutive bytes) starts somewhere in the block. The
// probes of all signatures are tested together, by nibble lookups in SIMD registers where the
// processor has them, so the pass costs about the same for eight signatures as for one. Find then
// walks the marked blocks of one signature and searches exactly inside them, so its answers are
// those of a plain forward search. More signatures take more indexes, built Together in the same
// pass: each register of data is loaded once for up to three of them, and the pass goes chunk by
// chunk so that the rest find the chunk in cache. Design limit: signatures whose probes are
// common in the data (every block marked) make Find cost a short exact search per marked block,
// which is still linear in the data.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "byte_search.h"

namespace kartolov {

// The ways the marking pass can run; the portable one works everywhere.
enum class ScanKernel { kPortable, kSsse3, kAvx2 };

// The kernels this processor can run, the fastest first.
std::span<const ScanKernel> AvailableScanKernels();
// "avx2", "ssse3" or "portable", for reports.
const char* ScanKernelName(ScanKernel kernel);

namespace scan {

inline constexpr std::size_t kProbeLength = 3;  // bytes a probe spans at most

// For each byte of a probe, the slots whose probe accepts a byte value there: a slot accepts
// every value past the end of its probe. The nibble tables split the same test in two lookups,
// low four bits and high four bits, whose AND is exact because each bit stands for one probe.
struct ProbeTables {
  std::uint8_t byte[kProbeLength][256];
  std::uint8_t low[kProbeLength][16];
  std::uint8_t high[kProbeLength][16];
};

struct Kernel;

}  // namespace scan

class SignatureIndex {
 public:
  static constexpr std::size_t kMaxSignatures = 8;
  static constexpr std::size_t kBlock = 64;

  // Answers find(signature, from) for one slot. It keeps the probe positions of the block it
  // looked at last, so that dense candidates, one right after another, cost a few instructions
  // each; answers are exact whatever the order of the queries.
  class Finder {
   public:
    // Smallest q >= from at which the slot's signature lies whole in the data; npos if none.
    std::size_t Find(std::size_t from) {
      if (from >= starts_) return npos;
      // Dense candidates: the next one is mostly in the block already looked at.
      const std::size_t start = from + shift_;
      if (start / kBlock == block_) {
        const std::uint64_t later = positions_ & (~std::uint64_t{0} << (start % kBlock));
        if (later != 0) {
          const std::size_t q = block_ * kBlock + LowestBit(later) - shift_;
          if (q < starts_ && MatchesAt(q)) return q;
        }
      }
      return FindInLaterBlocks(from);
    }
    std::size_t size() const { return signature_.size(); }
    // The same finder, giving only the matches that begin before `end`: a search of one stretch
    // of the data reads the index no further than the stretch.
    Finder Before(std::size_t end) const {
      Finder bounded(*this);
      bounded.starts_ = std::min(starts_, end);
      return bounded;
    }

   private:
    friend class SignatureIndex;
    Finder(const SignatureIndex& index, std::size_t slot);

    static std::size_t LowestBit(std::uint64_t bits) {
      return static_cast<std::size_t>(std::countr_zero(bits));
    }
    // The first width bytes at p as one number; width is 4 or 8.
    static std::uint64_t Load(const std::uint8_t* p, std::size_t width) {
      if (width == 8) {
        std::uint64_t v;
        std::memcpy(&v, p, 8);
        return v;
      }
      std::uint32_t v;
      std::memcpy(&v, p, 4);
      return v;
    }
    // The whole signature at q, for q < starts_, where its probe was found: nothing more to
    // compare when the probe is the whole signature; else its first and its last width bytes
    // by one load each (the two overlap when it is shorter than 2 * width), then any between.
    bool MatchesAt(std::size_t q) const {
      if (width_ == 0) return true;
      const std::uint8_t* const at = data_ + q;
      const std::size_t size = signature_.size();
      if (Load(at, width_) != head_ || Load(at + size - width_, width_) != tail_) return false;
      for (std::size_t i = width_; i + width_ < size; ++i)
        if (at[i] != signature_[i]) return false;
      return true;
    }
    std::size_t FindInLaterBlocks(std::size_t from);

    const SignatureIndex& index_;
    const std::uint8_t* data_;
    std::size_t starts_;  // offsets at which the signature fits: [0, starts_)
    ByteView signature_;
    std::size_t shift_;
    std::size_t width_;   // 0 when the probe is the whole signature, else 8 or, for
                          // signatures shorter than 8, 4
    std::uint64_t head_;  // Load(signature, width_)
    std::uint64_t tail_;  // Load(signature + size - width_, width_)
    std::uint8_t bit_;
    std::size_t block_ = npos;  // the block whose probe positions are in positions_
    std::uint64_t positions_ = 0;
  };

  SignatureIndex() = default;
  // Marks data for each signature (at most kMaxSignatures), with up to helperThreads threads
  // besides this one for large data. The index refers to data and to the signatures' bytes; both
  // must outlive it, and it must outlive its finders.
  SignatureIndex(ByteView data, std::span<const ByteView> signatures,
                 ScanKernel kernel = AvailableScanKernels().front(), unsigned helperThreads = 0);

  // Indexes of any number of signatures, all marked in one pass over the data: index i holds
  // signatures [kMaxSignatures * i, kMaxSignatures * (i + 1)) in their order, and answers as one
  // built of those alone would. None for no signatures.
  static std::vector<SignatureIndex> Together(ByteView data, std::span<const ByteView> signatures,
                                              ScanKernel kernel = AvailableScanKernels().front(),
                                              unsigned helperThreads = 0);

  // Indexes of the same signatures as `like`, over other data, marked in one pass: the probes
  // chosen once serve any number of buffers (the streams a container holds) at no cost per one.
  static std::vector<SignatureIndex> Again(std::span<const SignatureIndex> like, ByteView data,
                                           unsigned helperThreads = 0);

  // The slot of a signature with exactly these bytes when the index was built over this very
  // data; npos otherwise.
  std::size_t Slot(ByteView data, ByteView signature) const;

  Finder FinderFor(std::size_t slot) const { return Finder(*this, slot); }

 private:
  // The tables of the signatures, no block marked yet.
  SignatureIndex(ByteView data, std::span<const ByteView> signatures, const scan::Kernel& kernel);
  // Marks the blocks of indexes over the same data with the same kernel.
  static void MarkTogether(std::span<SignatureIndex> indexes, unsigned helperThreads);

  // The first block at or after `block`, and before `end`, marked with this bit; npos if none.
  std::size_t NextMarkedBlock(std::size_t block, std::uint8_t bit, std::size_t end) const;
  // Bit i set: a probe with this bit starts at offset kBlock * block + i.
  std::uint64_t ProbePositions(std::size_t block, std::uint8_t bit) const;

  ByteView data_;
  const scan::Kernel* kernel_ = nullptr;
  std::vector<ByteView> signatures_;  // one per slot
  std::vector<std::size_t> shifts_;   // per slot: its probe is signature[shift, shift + 3)
                                      // (or the whole signature, if shorter)
  scan::ProbeTables tables_{};
  std::vector<std::uint8_t> marks_;  // one byte per block of data
};

}  // namespace kartolov
