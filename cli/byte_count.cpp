#include "byte_count.h"

#include <charconv>
#include <limits>

namespace kartolov::cli {

std::optional<std::uint64_t> ParseByteCount(std::string_view text) {
  constexpr std::string_view kUnits = "KMGT";  // each 10 bits more than the one before
  int shift = 0;
  if (const auto unit = text.empty() ? std::string_view::npos : kUnits.find(text.back());
      unit != std::string_view::npos) {
    shift = 10 * static_cast<int>(unit + 1);
    text.remove_suffix(1);
  }
  std::uint64_t count = 0;
  const char* end = text.data() + text.size();
  // from_chars takes digits only, for an unsigned count: no sign, blank or prefix.
  const auto [stop, error] = std::from_chars(text.data(), end, count);
  if (error != std::errc() || stop != end) return std::nullopt;
  if (count > std::numeric_limits<std::uint64_t>::max() >> shift) return std::nullopt;
  return count << shift;
}

}  // namespace kartolov::cli
