/*
 * Turns UTF-16LE code units into UTF-8: the loop reads one code point from one or two units, and
 * AppendUtf8 writes it in one to four bytes.
 */
#include "deep/containers/office/utf16.h"

#include <cstdint>
#include <optional>

namespace kartolov::deep {
namespace {

void AppendUtf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | c >> 18);
    out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool IsHighSurrogate(std::uint16_t u) { return u >= 0xD800 && u < 0xDC00; }
bool IsLowSurrogate(std::uint16_t u) { return u >= 0xDC00 && u < 0xE000; }

}  // namespace

std::string Utf8FromUtf16Le(const ByteReader& in, std::size_t at, std::size_t units) {
  std::string text;
  for (std::size_t i = 0; i < units; ++i) {
    const auto unit = in.WordLE(at + 2 * i);
    if (!unit) break;
    // Looked for only within `units`, so a high surrogate ending the run is lone and becomes
    // U+FFFD, even where more data follows.
    const auto next = i + 1 < units ? in.WordLE(at + 2 * i + 2) : std::nullopt;
    if (IsHighSurrogate(*unit) && next && IsLowSurrogate(*next)) {
      // Each half gives 10 bits: D83D DE00 is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra
      // ++i skips the low half just used.
      AppendUtf8(text, 0x10000 + ((*unit - 0xD800u) << 10) + (*next - 0xDC00u));
      ++i;
    } else {
      AppendUtf8(text, IsHighSurrogate(*unit) || IsLowSurrogate(*unit) ? 0xFFFD : *unit);
    }
  }
  return text;
}

}  // namespace kartolov::deep
