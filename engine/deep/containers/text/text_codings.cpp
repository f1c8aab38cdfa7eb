/*
 * Turns base64, quoted-printable and hex text into bytes, and compares words without regard to
 * ASCII case. Each decoder walks its text once and puts bytes into a DecodedBytes, which refuses
 * what goes past its limit and remembers that it did; the decoder then stops and returns how far
 * it got. ReportDecoded afterwards turns the buffer's size and its limited flag into calls on the
 * sink.
 */
#include "deep/containers/text/text_codings.h"

#include <algorithm>
#include <array>

namespace kartolov::deep {
namespace {

// Grows by doubling from a page, the last step only to the limit.
constexpr std::size_t kFirstCapacity = 4096;

constexpr std::array<std::int8_t, 256> Base64Values() {
  std::array<std::int8_t, 256> values{};
  // Characters outside the alphabet need -1, since 0 is the value of 'A'.
  values.fill(-1);
  constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int i = 0; i < 64; ++i)
    values[static_cast<std::uint8_t>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return values;
}
constexpr std::array<std::int8_t, 256> kBase64Values = Base64Values();

std::uint8_t Lower(std::uint8_t c) {
  return c >= 'A' && c <= 'Z' ? static_cast<std::uint8_t>(c - 'A' + 'a') : c;
}

bool IsLineBlank(std::uint8_t c) { return c == ' ' || c == '\t'; }

// The length of the line break at text[at]: 2 for CR LF, 1 for LF, 0 for none.
std::size_t LineBreakAt(ByteView text, std::size_t at) {
  if (at < text.size() && text[at] == '\n') return 1;
  // A CR with no LF after it is no break and goes through as data.
  if (at + 1 < text.size() && text[at] == '\r' && text[at + 1] == '\n') return 2;
  return 0;
}

}  // namespace

// Put calls this only with a byte in hand, so a stream that ends exactly at the limit is not
// marked limited. With a limit of 10000 the capacity goes 4096, 8192, 10000.
bool DecodedBytes::Grow() {
  if (bytes_.size() >= limit_) {
    limited_ = true;
    return false;
  }
  bytes_.reserve(std::min(limit_, std::max(kFirstCapacity, bytes_.capacity() * 2)));
  return true;
}

bool DecodedBytes::Append(ByteView bytes) {
  const std::size_t room = limit_ - bytes_.size();
  const std::size_t taken = std::min(room, bytes.size());
  // Reserved by hand, because insert would choose its own growth and could take the storage past
  // the limit.
  if (bytes_.size() + taken > bytes_.capacity())
    bytes_.reserve(std::min(limit_, std::max(bytes_.size() + taken, bytes_.capacity() * 2)));
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(taken));
  if (taken < bytes.size()) limited_ = true;
  return !limited_;
}

void ReportDecoded(ContainerSink& sink, const DecodedBytes& out) {
  sink.Decoded(out.view().size());
  if (out.limited()) sink.Unreadable(out.limit() == 0 ? Unread::kBudgetSpent : Unread::kStreamCut);
}

std::size_t DecodeBase64(ByteView text, DecodedBytes& out) {
  std::uint32_t bits = 0;
  int held = 0;  // how many of the low bits of `bits` are still to give
  std::size_t i = 0;
  for (; i < text.size(); ++i) {
    const int value = kBase64Values[text[i]];
    if (value < 0) {
      if (IsCodingBlank(text[i])) continue;
      break;
    }
    // At most 12 bits wait here at once; stale ones above them fall away in the cast to a byte.
    // For "TQ==", T is 19 and Q is 16: 1232 with 12 bits held gives 1232 >> 4 = 77, 'M', and the 4
    // bits left over are dropped.
    bits = (bits << 6 | static_cast<std::uint32_t>(value)) & 0xFFFFFF;
    held += 6;
    if (held >= 8) {
      held -= 8;
      if (!out.Put(static_cast<std::uint8_t>(bits >> held))) break;
    }
  }
  return i;
}

std::size_t DecodeQuotedPrintable(ByteView text, DecodedBytes& out) {
  // Where the line's output ends without the literal blanks at its end.
  std::size_t kept = out.view().size();
  // A coded blank such as "=20" is put with blank false, so it moves `kept` on and survives at the
  // end of a line.
  const auto put = [&](std::uint8_t b, bool blank) {
    if (!out.Put(b)) return false;
    if (!blank) kept = out.view().size();
    return true;
  };
  std::size_t i = 0;
  while (i < text.size()) {
    const std::uint8_t c = text[i];
    if (const std::size_t lineBreak = LineBreakAt(text, i)) {
      // Drops the literal blanks put since `kept`: "a " before a line break leaves "a", and then
      // the break itself is copied as it stands.
      out.bytes().resize(kept);
      for (std::size_t k = 0; k < lineBreak; ++k)
        if (!put(text[i + k], false)) return i;
      i += lineBreak;
      continue;
    }
    if (c == '=') {
      const int high = i + 1 < text.size() ? HexDigit(text[i + 1]) : -1;
      const int low = i + 2 < text.size() ? HexDigit(text[i + 2]) : -1;
      if (high >= 0 && low >= 0) {
        if (!put(static_cast<std::uint8_t>(high << 4 | low), false)) return i;
        i += 3;
        continue;
      }
      std::size_t end = i + 1;
      while (end < text.size() && IsLineBlank(text[end])) ++end;
      if (end == text.size() || LineBreakAt(text, end)) {  // a soft line break
        // Blanks before the "=" are part of the line and must outlast later trimming: "a =" and a
        // line break, then "b", gives "a b".
        kept = out.view().size();
        i = end + LineBreakAt(text, end);
        continue;
      }
    }
    // An "=" that starts neither a hex pair nor a soft line break also comes here, and is kept as
    // it is.
    if (!put(c, IsLineBlank(c))) return i;
    ++i;
  }
  out.bytes().resize(kept);
  return i;
}

bool SameIgnoringCase(ByteView text, std::string_view word) {
  if (text.size() != word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (Lower(text[i]) != Lower(static_cast<std::uint8_t>(word[i]))) return false;
  return true;
}

std::size_t HexDecoder::Decode(ByteView text, DecodedBytes& out) {
  std::size_t i = 0;
  for (; i < text.size(); ++i) {
    const int digit = HexDigit(text[i]);
    if (digit < 0) {
      if (IsCodingBlank(text[i])) continue;
      break;
    }
    if (pending_ < 0) {
      pending_ = digit;
      continue;
    }
    // When the buffer is full, pending_ stays set and i stays on the low digit, so a call that
    // goes on from there with room still completes the byte.
    if (!out.Put(static_cast<std::uint8_t>(pending_ << 4 | digit))) break;
    pending_ = -1;
  }
  return i;
}

}  // namespace kartolov::deep
