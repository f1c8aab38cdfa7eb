#pragma once
// The marking pass written once for any register width. Included only by the files compiled for
// one instruction set each; V supplies the register type and its few operations.

#include "signature_kernels.h"

namespace kartolov::scan {

// The probe tables in registers.
template <class V>
struct Tables {
  explicit Tables(const ProbeTables& tables) {
    for (std::size_t k = 0; k < kProbeLength; ++k) {
      low[k] = V::Table(tables.low[k]);
      high[k] = V::Table(tables.high[k]);
    }
  }
  // Byte i: the slots whose probe matches at data + i.
  typename V::Reg Hits(const std::uint8_t* data) const {
    typename V::Reg hits = V::Lookup(data, low[0], high[0]);
    for (std::size_t k = 1; k < kProbeLength; ++k)
      hits = V::And(hits, V::Lookup(data + k, low[k], high[k]));
    return hits;
  }
  typename V::Reg low[kProbeLength];
  typename V::Reg high[kProbeLength];
};

template <class V>
void MarkBlocksVector(const std::uint8_t* data, std::size_t blocks, const ProbeTables& tables,
                      std::uint8_t* marks) {
  const Tables<V> probes(tables);
  for (std::size_t b = 0; b < blocks; ++b) {
    const std::uint8_t* const block = data + b * SignatureIndex::kBlock;
    typename V::Reg any = V::Zero();
    for (std::size_t at = 0; at < SignatureIndex::kBlock; at += V::kWidth)
      any = V::Or(any, probes.Hits(block + at));
    // Most blocks hold no probe at all; only the others need their bytes folded.
    marks[b] = V::IsZero(any) ? 0 : V::OrOfBytes(any);
  }
}

template <class V>
std::uint64_t ProbePositionsVector(const std::uint8_t* block, const ProbeTables& tables,
                                   std::uint8_t bit) {
  const Tables<V> probes(tables);
  const typename V::Reg only = V::Splat(bit);
  std::uint64_t positions = 0;
  for (std::size_t at = 0; at < SignatureIndex::kBlock; at += V::kWidth)
    positions |= std::uint64_t{V::NonZeroBytes(V::And(probes.Hits(block + at), only))} << at;
  return positions;
}

}  // namespace kartolov::scan
