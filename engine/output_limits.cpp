#include "output_limits.h"

#include <algorithm>

namespace kartolov {

std::uint64_t DefaultOutputBudget(std::uint64_t inputSize) {
  return 16 * inputSize + (std::uint64_t{256} << 20);
}

std::uint64_t FreeSpaceReserve(const VolumeSpace& space) {
  return std::min(space.total / 100, std::uint64_t{64} << 20);
}

OutputLimits::OutputLimits(std::optional<std::uint64_t> budget, std::optional<VolumeSpace> space)
    : budget_(budget), budgetLeft_(budget.value_or(0)) {
  if (!space) return;
  const std::uint64_t reserve = FreeSpaceReserve(*space);
  roomLeft_ = space->free > reserve ? space->free - reserve : 0;
  block_ = std::max<std::uint64_t>(space->block, 1);
}

bool OutputLimits::Take(std::uint64_t size) {
  if (budget_ && size > budgetLeft_) {
    ++overBudget_;
    return false;
  }
  // A file takes whole blocks of the volume.
  const std::uint64_t room = (size + block_ - 1) / block_ * block_;
  if (roomLeft_ && room > *roomLeft_) {
    ++overReserve_;
    return false;
  }
  if (budget_) budgetLeft_ -= size;
  if (roomLeft_) *roomLeft_ -= room;
  return true;
}

}  // namespace kartolov
