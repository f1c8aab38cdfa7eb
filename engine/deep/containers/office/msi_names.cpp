#include "deep/containers/office/msi_names.h"

namespace kartolov::deep {
namespace {

constexpr char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz._";
constexpr std::uint16_t kPairs = 0x3800;
constexpr std::uint16_t kSingles = 0x4800;
constexpr std::uint16_t kTableMark = 0x4840;

}  // namespace

std::optional<std::string> UnpackedMsiName(const ByteReader& in, std::size_t at,
                                           std::size_t units) {
  std::string name;
  for (std::size_t i = 0; i < units; ++i) {
    const auto unit = in.WordLE(at + 2 * i);
    if (!unit || *unit < kPairs || *unit > kTableMark) return std::nullopt;
    if (*unit == kTableMark) {
      if (i != 0) return std::nullopt;
      name += '!';
    } else if (*unit >= kSingles) {
      name += kAlphabet[*unit - kSingles];
    } else {
      const unsigned pair = *unit - kPairs;
      name += kAlphabet[pair & 0x3F];
      name += kAlphabet[pair >> 6 & 0x3F];
    }
  }
  if (name.empty()) return std::nullopt;
  return name;
}

}  // namespace kartolov::deep
