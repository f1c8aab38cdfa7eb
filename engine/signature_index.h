#pragma once
// Where up to eight signatures may begin, found for all of them in one pass over the data.
//
// The pass keeps one byte per 64-byte block: bit s says that a short probe taken from inside
// signature s (up to three of its rarest consecutive bytes) starts somewhere in the block. The
// probes of all signatures are tested together, by nibble lookups in SIMD registers where the
// processor has them, so the pass costs about the same for eight signatures as for one. Find then
// walks the marked blocks of one signature and searches exactly inside them, so its answers are
// those of a plain forward search. Design limit: signatures whose probes are common in the data
// (every block marked) make Find cost a short exact search per marked block, which is still
// linear in the data.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "byte_search.h"

namespace kartolov {

// The ways the marking pass can run; the portable one works everywhere.
enum class ScanKernel { kPortable, kSsse3, kAvx2 };

// The kernels this processor can run, the fastest first.
std::span<const ScanKernel> AvailableScanKernels();

class SignatureIndex {
 public:
  static constexpr std::size_t kMaxSignatures = 8;
  static constexpr std::size_t kBlock = 64;

  SignatureIndex() = default;
  // Marks data for each signature (at most kMaxSignatures). The index refers to data and to the
  // signatures' bytes; both must outlive it.
  SignatureIndex(ByteView data, std::span<const ByteView> signatures,
                 ScanKernel kernel = AvailableScanKernels().front());

  // The slot of a signature with exactly these bytes when the index was built over this very
  // data; npos otherwise.
  std::size_t Slot(ByteView data, ByteView signature) const;

  // Smallest q >= from at which the signature of the slot lies whole in the data; npos if none.
  std::size_t Find(std::size_t slot, std::size_t from) const;

  std::size_t SignatureSize(std::size_t slot) const { return searchers_[slot].size(); }

 private:
  // The part of a signature that the pass looks for: its bytes [shift, shift + length).
  struct Probe {
    std::size_t shift = 0;
    std::size_t length = 0;
  };

  std::size_t NextMarkedBlock(std::size_t block, std::uint8_t bit) const;

  ByteView data_;
  std::vector<ByteSearcher> searchers_;  // one per slot
  std::vector<Probe> probes_;            // one per slot
  std::vector<std::uint8_t> marks_;      // one byte per block of data
};

}  // namespace kartolov
