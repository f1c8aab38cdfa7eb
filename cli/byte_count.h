#pragma once
// Byte counts as the command line takes them: "300", "64K", "2G".

#include <cstdint>
#include <optional>
#include <string_view>

namespace kartolov::cli {

// The count that text gives: digits, optionally followed by K, M, G or T (times 1024, 1024^2,
// 1024^3, 1024^4). Nothing for any other text, or for a count past 2^64 - 1.
std::optional<std::uint64_t> ParseByteCount(std::string_view text);

}  // namespace kartolov::cli
