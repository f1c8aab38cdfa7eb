#pragma once
// Builders and reports shared by the tests of deep mode's walkers.

#include <optional>
#include <string>

#include "deep/kinds/measure.h"
#include "test_support.h"

namespace kartolov::deep {

using test::Bytes;

inline Bytes Be16(std::uint16_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v)}; }
inline Bytes Be32(std::uint32_t v) {
  return Be16(static_cast<std::uint16_t>(v >> 16)) + Be16(v & 0xFFFF);
}
inline Bytes Byte(unsigned v) { return Bytes(1, static_cast<char>(v)); }

// The bytes with those at `at` replaced by `with`.
inline Bytes Patched(Bytes bytes, std::size_t at, const Bytes& with) {
  bytes.replace(at, with.size(), with);
  return bytes;
}

// "@start +length widthxheight", or "nothing": what a walk gave, for comparing and for messages.
inline std::string Describe(const std::optional<Span>& span) {
  if (!span) return "nothing";
  return std::string("@") + std::to_string(span->start) + " +" + std::to_string(span->length) +
         " " + std::to_string(span->width) + "x" + std::to_string(span->height);
}

// What the kind's walk gives, checked against what its remembering walk gives, where it has one
// (with a memo of its own, as for a buffer of its own).
inline std::optional<Span> MeasureChecked(const DeepKind& kind, ByteView data, std::size_t at) {
  const auto span = kind.Measure(data, at);
  if (kind.MeasureRemembering) {
    WalkMemo memo;
    EXPECT_EQ(Describe(kind.MeasureRemembering(data, at, memo)), Describe(span))
        << kind.Ext << " remembering, @" << at << " of " << data.size();
  }
  return span;
}

}  // namespace kartolov::deep
