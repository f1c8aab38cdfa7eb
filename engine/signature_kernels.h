#pragma once
// The marking pass of SignatureIndex, one function per instruction set (internal header).

#include <cstddef>
#include <cstdint>
#include <span>

#include "signature_index.h"

namespace kartolov::scan {

// One index's share of the marking pass: its tables, and its marks for the whole data.
struct Marking {
  const ProbeTables* tables;
  std::uint8_t* marks;
};

// For each marking, marks[b] = the slots whose probe starts in data[64b, 64b + 64), for b in
// [first, first + count). Reads data[64 * first, 64 * (first + count) + kProbeLength - 1).
using MarkBlocksFn = void (*)(const std::uint8_t* data, std::size_t first, std::size_t count,
                              std::span<const Marking> markings);

// Bit i set: a probe with this bit starts at block[i]. Reads block[0, 64 + kProbeLength - 1).
using ProbePositionsFn = std::uint64_t (*)(const std::uint8_t* block, const ProbeTables& tables,
                                           std::uint8_t bit);

struct Kernel {
  MarkBlocksFn markBlocks;
  ProbePositionsFn probePositions;
};

extern const Kernel kPortable;
#ifdef KARTOLOV_SCAN_X86
extern const Kernel kSsse3;
extern const Kernel kAvx2;
#endif

}  // namespace kartolov::scan
