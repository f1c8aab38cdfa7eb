// Icons and cursors: a directory header, then one 16-byte entry per image.

#include <array>

#include "analysis.h"
#include "classic/candidates.h"
#include "classic/row_values.h"

namespace kartolov {
namespace {

enum class Rule { kNonZero, kZero, kAny };
using R = Rule;

// The bytes at offsets 4 to 13 from the signature: image count, then the first entry.
constexpr std::array<Rule, 10> kIconRules{R::kNonZero, R::kZero, R::kNonZero, R::kNonZero,
                                          R::kAny,     R::kZero, R::kZero,    R::kZero,
                                          R::kZero,    R::kZero};
constexpr std::array<Rule, 10> kCursorRules{R::kNonZero, R::kZero, R::kNonZero, R::kNonZero,
                                            R::kAny,     R::kZero, R::kAny,     R::kZero,
                                            R::kAny,     R::kZero};

// A byte past the end counts as non-zero, so a directory cut short never passes (offset 13 is
// zero for both kinds).
bool PassesChecks(ByteView data, std::size_t o, const std::array<Rule, 10>& rules) {
  for (std::size_t i = 0; i < rules.size(); ++i) {
    const std::size_t at = o + 4 + i;
    const bool zero = at < data.size() && data[at] == 0;
    if ((rules[i] == Rule::kZero && !zero) || (rules[i] == Rule::kNonZero && zero)) return false;
  }
  return true;
}

}  // namespace

void FindIconDir(AnalysisState& state, AnalysisDisplay& display, const RowValues& row) {
  const ByteView data = state.FileData;
  const auto& rules = row.Rule == RowRule::kCursorDirectory ? kCursorRules : kIconRules;

  ForEachCandidate(state, display, row, [&](std::size_t o, std::size_t) {
    if (!PassesChecks(data, o, rules)) return;
    const std::size_t n = data[o + 4];  // in bounds: the checks read up to o + 13
    if (n < 1 || n > 4) return;
    if (data.size() - o < 6 + 16 * n) return;
    // The last entry's bytes in resource and image offset: in bounds, the directory is whole.
    const std::uint64_t m =
        std::uint64_t{DWordLE(data, o + 16 * n - 2)} + DWordLE(data, o + 16 * n + 2);
    if (m < 1 || m > data.size() - o) return;
    EmitPicture(state, display, row.PicExt, data.subspan(o, static_cast<std::size_t>(m)));
  });
}

}  // namespace kartolov
