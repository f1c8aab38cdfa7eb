#pragma once
// The marking pass written once for any register width. Included only by the files compiled for
// one instruction set each; V supplies the register type and its few operations.

#include "signature_kernels.h"

namespace kartolov::scan {

// The bytes at data + k, for each byte k of a probe, split into their low and high nibbles: the
// lookups of every table set start from these.
template <class V>
struct Nibbles {
  explicit Nibbles(const std::uint8_t* data) {
    for (std::size_t k = 0; k < kProbeLength; ++k) {
      const typename V::Reg bytes = V::Load(data + k);
      low[k] = V::LowNibbles(bytes);
      high[k] = V::HighNibbles(bytes);
    }
  }
  typename V::Reg low[kProbeLength];
  typename V::Reg high[kProbeLength];
};

// The probe tables in registers.
template <class V>
struct Tables {
  Tables() = default;
  explicit Tables(const ProbeTables& tables) {
    for (std::size_t k = 0; k < kProbeLength; ++k) {
      low[k] = V::Table(tables.low[k]);
      high[k] = V::Table(tables.high[k]);
    }
  }
  // Byte i: the slots whose probe matches at the bytes' offset i.
  typename V::Reg Hits(const Nibbles<V>& bytes) const {
    typename V::Reg hits =
        V::And(V::Shuffle(low[0], bytes.low[0]), V::Shuffle(high[0], bytes.high[0]));
    for (std::size_t k = 1; k < kProbeLength; ++k)
      hits = V::And(hits,
                    V::And(V::Shuffle(low[k], bytes.low[k]), V::Shuffle(high[k], bytes.high[k])));
    return hits;
  }
  typename V::Reg low[kProbeLength];
  typename V::Reg high[kProbeLength];
};

// Marks blocks [first, first + count) for kSets markings, each register of data loaded and split
// once for all of them.
template <class V, std::size_t kSets>
void MarkBlocksOfSets(const std::uint8_t* data, std::size_t first, std::size_t count,
                      const Marking* markings) {
  Tables<V> probes[kSets];
  for (std::size_t t = 0; t < kSets; ++t) probes[t] = Tables<V>(*markings[t].tables);
  for (std::size_t b = first; b < first + count; ++b) {
    const std::uint8_t* const block = data + b * SignatureIndex::kBlock;
    typename V::Reg any[kSets];
    for (typename V::Reg& a : any) a = V::Zero();
    for (std::size_t at = 0; at < SignatureIndex::kBlock; at += V::kWidth) {
      const Nibbles<V> bytes(block + at);
      for (std::size_t t = 0; t < kSets; ++t) any[t] = V::Or(any[t], probes[t].Hits(bytes));
    }
    // Most blocks hold no probe at all; only the others need their bytes folded.
    for (std::size_t t = 0; t < kSets; ++t)
      markings[t].marks[b] = V::IsZero(any[t]) ? 0 : V::OrOfBytes(any[t]);
  }
}

template <class V>
void MarkBlocksVector(const std::uint8_t* data, std::size_t first, std::size_t count,
                      std::span<const Marking> markings) {
  // Up to three table sets at a time: fewer share each load less, more spill more tables out of
  // the registers (measured with AVX2).
  std::size_t t = 0;
  for (; markings.size() - t >= 3; t += 3)
    MarkBlocksOfSets<V, 3>(data, first, count, markings.data() + t);
  if (markings.size() - t == 2) MarkBlocksOfSets<V, 2>(data, first, count, markings.data() + t);
  if (markings.size() - t == 1) MarkBlocksOfSets<V, 1>(data, first, count, markings.data() + t);
}

template <class V>
std::uint64_t ProbePositionsVector(const std::uint8_t* block, const ProbeTables& tables,
                                   std::uint8_t bit) {
  const Tables<V> probes(tables);
  const typename V::Reg only = V::Splat(bit);
  std::uint64_t positions = 0;
  for (std::size_t at = 0; at < SignatureIndex::kBlock; at += V::kWidth)
    positions |= std::uint64_t{V::NonZeroBytes(V::And(probes.Hits(Nibbles<V>(block + at)), only))}
                 << at;
  return positions;
}

}  // namespace kartolov::scan
