#pragma once
// Pictures split in two or three fragments over a disk image, put back together by their content
// (bifragment gap carving): where a picture's structure breaks at a cluster boundary, the first
// cluster after a gap of other clusters whose bytes continue it validly is taken as its next
// fragment. PNG: the broken chunk's CRC over the two parts and a chunk header after it; JPEG:
// the scans decoding without error on through the clusters that follow; GIF: its blocks and
// sub-blocks going on through the cluster after the gap. Every picture rebuilt is then walked
// whole (a GIF's LZW codes decoding) before it is handed over.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <vector>

#include "byte_search.h"
#include "deep/containers/container.h"
#include "deep/kinds/jpeg_scans.h"

namespace kartolov::deep {

// Where clusters begin: at origin + k * size.
struct ClusterGrid {
  std::size_t size = 0;
  std::uint64_t origin = 0;
};

// The grids to try over the data: the one a file system's boot sector at offset 0 gives (FAT,
// exFAT, NTFS); else those of the volumes of the partitions an MBR or GPT there lists (those
// file systems' and ext's blocks, each from its partition's start), then those of 512 and 4096
// bytes from offset 0.
std::vector<ClusterGrid> ClusterGridsOf(ByteView data);

// How far the search looks: clusters of gap, fragments after the first, candidate clusters tried
// at one break.
struct GapLimits {
  std::size_t longestGap = 4096;
  std::size_t mostGaps = 2;
  std::size_t triesPerBreak = 32;
  // What the JPEG checks of candidates may decode in all, beside this many times the data:
  // each check decodes the fragments before the gap again.
  std::uint64_t decodeBase = std::uint64_t{64} << 20;
  std::uint64_t decodeScale = 2;
};

// Ranges of the data by start: their ends.
struct Claims {
  std::map<std::size_t, std::size_t> ends;
  bool Hold(std::size_t at) const {
    const auto after = ends.upper_bound(at);
    return after != ends.begin() && std::prev(after)->second > at;
  }
};

// The pictures of one buffer put back together from fragments, the clusters each kind found
// apt to continue it worked out once for the buffer. Each picture rebuilt carries the ranges of
// the data its fragments are.
class GapCarver {
 public:
  GapCarver(ByteView data, std::vector<ClusterGrid> grids, GapLimits limits = {});

  // For the picture of this kind that begins at data[start] and does not walk whole as it lies,
  // the picture its fragments make over one or more gaps, when they do.
  std::optional<RebuiltPicture> Png(std::size_t start);
  std::optional<RebuiltPicture> Jpeg(std::size_t start);
  std::optional<RebuiltPicture> Gif(std::size_t start);
  // Bytes that belong to a picture already (found whole, or a fragment of one rebuilt): no
  // cluster beginning there continues another one.
  void Claim(const Span& span);

 private:
  std::optional<RebuiltPicture> JpegOnGrid(std::size_t start, std::size_t grid,
                                           const ScanCheck& check);
  bool ContinuesScan(std::size_t grid, std::size_t cluster);

  ByteView data_;
  std::vector<ClusterGrid> grids_;
  GapLimits limits_;
  std::uint64_t decodeLeft_;    // for the JPEG checks of candidates
  std::uint64_t gifStepsLeft_;  // structure bytes the GIF walks of candidates may read
  Claims claimed_;
  // Per grid, for each cluster: 0 not worked out, 1 may continue entropy-coded data, 2 may not.
  std::vector<std::vector<std::uint8_t>> scanClusters_;
};

// Where the next candidate of a kind's signature lies at or after `from` (the data's size: none),
// as the search's index gives it; empty for a kind not searched.
using NextCandidate = std::function<std::size_t(std::size_t from)>;

// Every PNG, JPEG and GIF of the data that begins outside the pictures found whole there (by
// start) and is put back together over gaps.
std::vector<RebuiltPicture> ReassembleAll(ByteView data, const std::vector<Span>& whole,
                                          const NextCandidate& png, const NextCandidate& jpeg,
                                          const NextCandidate& gif = {});

}  // namespace kartolov::deep
