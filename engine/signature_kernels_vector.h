#pragma once
// The marking pass written once for any register width. Included only by the files compiled for
// one instruction set each; V supplies the register type and its few operations.

#include "signature_kernels.h"

namespace kartolov::scan {

template <class V>
void MarkBlocksVector(const std::uint8_t* data, std::size_t blocks, const ProbeTables& tables,
                      std::uint8_t* marks) {
  using Reg = typename V::Reg;
  Reg low[kProbeLength];
  Reg high[kProbeLength];
  for (std::size_t k = 0; k < kProbeLength; ++k) {
    low[k] = V::Table(tables.low[k]);
    high[k] = V::Table(tables.high[k]);
  }
  for (std::size_t b = 0; b < blocks; ++b) {
    const std::uint8_t* const block = data + b * SignatureIndex::kBlock;
    Reg any = V::Zero();
    for (std::size_t at = 0; at < SignatureIndex::kBlock; at += V::kWidth) {
      // Byte i of hits: the slots whose probe matches at block + at + i.
      Reg hits = V::Lookup(block + at, low[0], high[0]);
      for (std::size_t k = 1; k < kProbeLength; ++k)
        hits = V::And(hits, V::Lookup(block + at + k, low[k], high[k]));
      any = V::Or(any, hits);
    }
    // Most blocks hold no probe at all; only the others need their bytes folded.
    marks[b] = V::IsZero(any) ? 0 : V::OrOfBytes(any);
  }
}

}  // namespace kartolov::scan
