#pragma once
// JPEG's entropy-coded data decoded (ITU T.81 annexes F and G, Huffman coding): every code of
// every scan read with the tables the file defines, to the last MCU the frame's size gives, so
// that a JPEG whose scans do not decode to their ends (the front of one photo followed by the
// back of another) is told from a whole one, and the place where the decoding first fails found.
// The coefficients are not kept and no IDCT is done: the codes and their magnitudes are the check.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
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
  std::size_t end = 0;       // with kWhole: just past the end marker
};

// What the checks of the JPEGs of one buffer found, for those after them: JPEGs nested in each
// other's segments may share segments, a frame and its scans, which are then read once.
struct ScanMemo {
  // By a place before the frame, the restart interval and the places the tables came from.
  std::map<std::vector<std::size_t>, ScanCheck> known;
  // Runs of fill bytes before a marker skipped: from where to the marker.
  std::map<std::size_t, std::size_t> fills;
};

// The JPEG whose SOI is at data[soi], up to its EOI (which the segments' walk found before):
// whether its scans decode whole.
ScanCheck CheckJpegScans(ByteView data, std::size_t soi, ScanMemo* memo = nullptr);

// The same check given its bytes a part at a time: it decodes as far as the bytes given reach and
// then waits, at the start of the MCU or segment it cannot finish, for the bytes that follow,
// where they lie or from another place (the cluster after a gap of other clusters). A copy goes
// on apart from the original, so the fragments before a gap are decoded once however many
// candidates after it are tried.
class ScanDecoding {
 public:
  // The check of the JPEG whose SOI is at data[soi]; nothing decoded yet.
  ScanDecoding(ByteView data, std::size_t soi);
  ScanDecoding(const ScanDecoding& other);
  ScanDecoding& operator=(const ScanDecoding& other);
  ScanDecoding(ScanDecoding&&) noexcept;
  ScanDecoding& operator=(ScanDecoding&&) noexcept;
  ~ScanDecoding();

  // Decodes on through the bytes it reads up to `end` (at most their size): nothing while it
  // waits for those after; else the check's result, its places counted in the bytes it reads.
  // With `last` the bytes end there, and it ends as CheckJpegScans would on them.
  std::optional<ScanCheck> DecodeTo(std::size_t end, bool last);
  // Reads from now on, instead of its bytes from the place where it waits, the bytes it holds of
  // them (before the end it was given) followed by `next`.
  void ContinueWith(ByteView next);
  // How many of the bytes it reads come before `next`.
  std::size_t Held() const;
  // What a copy costs beside its fixed size, counted as bytes decoded: the bytes it holds, and
  // the history a progressive frame keeps (a block's 8 bytes copied as dear as a byte decoded).
  std::size_t CopyCost() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kartolov::deep
