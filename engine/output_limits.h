#pragma once
// What one analysis may write, so that no input, however made, fills the disk: a budget of bytes
// per analysis, and a reserve of free space on the output volume that no picture may take.
// Checked before each picture is handed over for writing, in numbering order, so that which
// pictures are left out never depends on how fast helper threads write.

#include <cstdint>
#include <optional>

#include "output_folder.h"

namespace kartolov {

// Far above what any real document gives (the pictures of a file rarely take twice its size),
// far below what a crafted kilobyte asks for.
std::uint64_t DefaultOutputBudget(std::uint64_t inputSize);

// Free space no picture may take: 1% of the volume, at most 64 MiB.
std::uint64_t FreeSpaceReserve(const VolumeSpace& space);

class OutputLimits {
 public:
  OutputLimits() = default;
  // budget: the bytes the analysis may write (nothing: no budget); space: the volume's room at
  // the start (nothing: not known, so only the budget counts).
  OutputLimits(std::optional<std::uint64_t> budget, std::optional<VolumeSpace> space);

  // Whether a picture of `size` bytes may be written; it is then counted as written. One that
  // does not fit is counted as left out.
  bool Take(std::uint64_t size);

  std::optional<std::uint64_t> Budget() const { return budget_; }
  std::int64_t LeftOut() const { return overBudget_ + overReserve_; }
  std::int64_t OverBudget() const { return overBudget_; }
  std::int64_t OverReserve() const { return overReserve_; }

 private:
  std::optional<std::uint64_t> budget_;
  std::uint64_t budgetLeft_ = 0;
  std::optional<std::uint64_t> roomLeft_;  // on the volume, above the reserve
  std::uint64_t block_ = 1;
  std::int64_t overBudget_ = 0;
  std::int64_t overReserve_ = 0;
};

}  // namespace kartolov
