#pragma once
// The marking pass of SignatureIndex, one function per instruction set (internal header).

#include <cstddef>
#include <cstdint>

#include "signature_index.h"

namespace kartolov::scan {

inline constexpr std::size_t kProbeLength = 3;  // bytes a probe spans at most

// For each byte of a probe, the slots whose probe accepts a byte value there: a slot accepts
// every value past the end of its probe. The nibble tables split the same test in two lookups,
// low four bits and high four bits, whose AND is exact because each bit stands for one probe.
struct ProbeTables {
  std::uint8_t byte[kProbeLength][256];
  std::uint8_t low[kProbeLength][16];
  std::uint8_t high[kProbeLength][16];
};

// marks[b] = the slots whose probe starts in data[64b, 64b + 64), for b < blocks. Reads
// data[0, 64 * blocks + kProbeLength - 1).
using MarkBlocksFn = void (*)(const std::uint8_t* data, std::size_t blocks,
                              const ProbeTables& tables, std::uint8_t* marks);

void MarkBlocksPortable(const std::uint8_t* data, std::size_t blocks, const ProbeTables& tables,
                        std::uint8_t* marks);
#ifdef KARTOLOV_SCAN_X86
void MarkBlocksSsse3(const std::uint8_t* data, std::size_t blocks, const ProbeTables& tables,
                     std::uint8_t* marks);
void MarkBlocksAvx2(const std::uint8_t* data, std::size_t blocks, const ProbeTables& tables,
                    std::uint8_t* marks);
#endif

}  // namespace kartolov::scan
