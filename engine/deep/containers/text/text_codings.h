#pragma once
// The codings that carry binary data in text: base64 (MIME, data URIs), quoted-printable (MIME)
// and hex digits (RTF). Each decodes into a buffer that never holds more than its limit, so a
// reader can pass the sink's allowance and know whether the stream went on past it.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "deep/containers/container.h"

namespace kartolov::deep {

// Bytes decoded so far, at most `limit` of them; its storage never grows past the limit either.
class DecodedBytes {
 public:
  explicit DecodedBytes(std::size_t limit) : limit_(limit) {}

  // Appends b; false (and limited() from then on) when the buffer is full.
  bool Put(std::uint8_t b) {
    if (bytes_.size() == bytes_.capacity() && !Grow()) return false;
    bytes_.push_back(b);
    return true;
  }
  // Appends as many of bytes as there is room for; false when not all of them fitted.
  bool Append(ByteView bytes);

  // Whether something was left out for want of room.
  bool limited() const { return limited_; }
  std::size_t limit() const { return limit_; }
  ByteView view() const { return bytes_; }
  std::vector<std::uint8_t>& bytes() { return bytes_; }

 private:
  bool Grow();

  std::size_t limit_;
  bool limited_ = false;
  std::vector<std::uint8_t> bytes_;
};

// Tells the sink how much was decoded and, where the buffer was full, why the rest was not:
// the analysis's budget when it allowed nothing, else the cap on one stream.
void ReportDecoded(ContainerSink& sink, const DecodedBytes& out);

// Whether c is a blank of text coding: space, tab, CR or LF.
constexpr bool IsCodingBlank(std::uint8_t c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Decodes base64 from the start of text, blanks skipped, up to the first other character that is
// not of the alphabet ('=' padding included) or until out is full. Returns the characters taken.
std::size_t DecodeBase64(ByteView text, DecodedBytes& out);

// Decodes quoted-printable text whole: "=XX" is the byte XX, "=" ending a line a soft line break,
// blanks ending a line are dropped (the transport may add them), anything else is as it is.
// Returns the characters taken: all of them, unless out filled up.
std::size_t DecodeQuotedPrintable(ByteView text, DecodedBytes& out);

// Hex digits two by two into bytes, blanks skipped; a digit left over at the end of one piece of
// text pairs with the first of the next, since RTF may break its hex anywhere.
class HexDecoder {
 public:
  // Decodes from the start of text up to the first character that is neither a hex digit nor a
  // blank, or until out is full. Returns the characters taken.
  std::size_t Decode(ByteView text, DecodedBytes& out);

 private:
  int pending_ = -1;  // the high digit of a byte still to complete; -1 when none
};

// Whether text is word, ASCII letters compared without their case (a header's or a URI's name).
bool SameIgnoringCase(ByteView text, std::string_view word);

// The value of the hex digit c; -1 when it is none.
constexpr int HexDigit(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace kartolov::deep
