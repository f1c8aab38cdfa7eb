#pragma once
// JPEG's entropy-coded data decoded (ITU T.81 annexes F and G, Huffman coding): every code of
// every scan read with the tables the file defines, to the last MCU the frame's size gives, so
// that a JPEG whose scans do not decode to their ends (the front of one photo followed by the
// back of another) is told from a whole one, and the place where the decoding first fails found.
// The coefficients are not kept and no IDCT is done: the codes and their magnitudes are the check.

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "byte_search.h"

namespace kartolov::deep {

enum class ScanVerdict {
  kWhole,       // every scan decodes to its last MCU, restart markers in order
  kBroken,      // a code, a magnitude, a restart marker or the count of MCUs is wrong
  kNotChecked,  // arithmetic coding, lossless or hierarchical processes, a height left to DNL,
                // tables left out (Motion JPEG),
                // or a progressive frame too large for the history its refinement needs
};

struct ScanCheck {
  ScanVerdict verdict = ScanVerdict::kNotChecked;
  std::size_t brokenAt = 0;  // with kBroken: the offset in the data of the byte where it broke
  std::size_t scanAt = 0;    // where the first scan's entropy-coded data begins; 0: none reached
};

// What the checks of the JPEGs of one buffer found, for those after them: JPEGs nested in each
// other's segments may share segments, a frame and its scans, which are then read once.
struct ScanMemo {
  // By a place before the frame, the restart interval and the places the tables came from.
  std::map<std::vector<std::size_t>, ScanCheck> known;
};

// The JPEG whose SOI is at data[soi], up to its EOI (which the segments' walk found before):
// whether its scans decode whole.
ScanCheck CheckJpegScans(ByteView data, std::size_t soi, ScanMemo* memo = nullptr);

}  // namespace kartolov::deep
