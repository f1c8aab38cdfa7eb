// Pictures whose header states their length: BMP and placeable WMF.

#include "analysis.h"
#include "classic/candidates.h"
#include "classic/row_values.h"

namespace kartolov {
namespace {

// The two reserved 16-bit fields of the bitmap file header, at o + 6 to o + 9, must be zero.
bool HasZeroBmpReserved(ByteView data, std::size_t o) {
  if (data.size() - o < 10) return false;
  return data[o + 6] == 0 && data[o + 7] == 0 && data[o + 8] == 0 && data[o + 9] == 0;
}

}  // namespace

void FindBySize(AnalysisState& state, AnalysisDisplay& display, const RowValues& row) {
  const ByteView data = state.FileData;
  const bool bmp = row.Rule == RowRule::kBmpReservedZero;
  const auto fieldAt = static_cast<std::size_t>(row.SizeOffset);
  const std::int64_t scale = row.SizeScale;
  const std::int64_t bias = row.SizeBias;

  ForEachCandidate(state, display, row, [&](std::size_t o, std::size_t) {
    if (bmp && !HasZeroBmpReserved(data, o)) return;
    if (data.size() - o < fieldAt + 4) return;
    // 64-bit arithmetic: no field value can wrap around or overflow.
    const std::int64_t m = scale * DWordLE(data, o + fieldAt) + bias;
    if (m <= 0 || static_cast<std::uint64_t>(m) > data.size() - o) return;
    EmitPicture(state, display, row.PicExt, data.subspan(o, static_cast<std::size_t>(m)));
  });
}

}  // namespace kartolov
