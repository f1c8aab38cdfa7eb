#include "deep/kinds/svg.h"

#include <string_view>

#include "deep/kinds/byte_reader.h"

namespace kartolov::deep {
namespace {

constexpr std::string_view kNamespace = "http://www.w3.org/2000/svg";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// How far before the element its prolog may begin: room for a long document type, and a bound
// on the look back from every candidate.
constexpr std::size_t kMaxProlog = 64 * 1024;

ByteView Ascii(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

bool IsSpace(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// XML holds no control character but white space: one is a sign of binary data, not markup.
bool IsForbidden(std::uint8_t c) { return c < 0x20 && !IsSpace(c); }
bool IsQuote(std::uint8_t c) { return c == '"' || c == '\''; }

std::optional<std::size_t> Ended(std::size_t end) {
  if (end == npos) return std::nullopt;
  return end;
}

struct StartTag {
  std::size_t end = 0;  // just past its '>'
  bool selfClosing = false;
};

// The document's text, read byte by byte or searched, never past its end.
class Scanner {
 public:
  explicit Scanner(ByteView data) : data_(data), r_(data) {}

  // Whether an <svg> start tag begins at `at`: the name, then white space, '>' or '/'.
  bool IsSvgStartTag(std::size_t at) const {
    const auto next = r_.Byte(at + 4);
    return At(at, "<svg") && next && (IsSpace(*next) || *next == '>' || *next == '/');
  }
  std::optional<StartTag> ReadStartTag(std::size_t at) const;
  bool CarriesNamespace(std::size_t at, std::size_t end) const;
  std::optional<std::size_t> ElementEnd(std::size_t from, WalkTrail& trail) const;
  std::size_t DocumentStart(std::size_t at) const;

 private:
  bool At(std::size_t at, std::string_view text) const { return r_.Matches(at, Ascii(text)); }
  bool SpaceAt(std::size_t at) const {
    const auto c = r_.Byte(at);
    return c && IsSpace(*c);
  }
  // The first occurrence of `text` at or after `from` that ends by `limit`; npos if none.
  std::size_t Find(std::string_view text, std::size_t from, std::size_t limit) const {
    return ByteSearcher(Ascii(text)).Find(data_.first(limit), from);
  }
  // The first `text` at or after `from`; npos if the data ends or a forbidden byte comes first.
  std::size_t FindInText(std::string_view text, std::size_t from) const {
    for (std::size_t at = from;; ++at) {
      const auto c = r_.Byte(at);
      if (!c || IsForbidden(*c)) return npos;
      if (*c == static_cast<std::uint8_t>(text[0]) && At(at, text)) return at;
    }
  }
  // Just past the first `text` at or after `from` in text; npos if none.
  std::size_t PastNext(std::string_view text, std::size_t from) const {
    const std::size_t at = FindInText(text, from);
    return at == npos ? npos : at + text.size();
  }
  // Whether [from, to), inside the data, holds no forbidden byte.
  bool IsText(std::size_t from, std::size_t to) const {
    for (std::size_t at = from; at < to; ++at)
      if (IsForbidden(*r_.Byte(at))) return false;
    return true;
  }
  // The last occurrence of `text` at or after `lower` that ends by `limit`; npos if none.
  std::size_t FindBefore(std::string_view text, std::size_t lower, std::size_t limit) const {
    for (std::size_t at = limit; at >= lower + text.size(); --at)
      if (At(at - text.size(), text)) return at - text.size();
    return npos;
  }
  std::size_t ItemEndingAt(std::size_t lower, std::size_t end) const;
  bool DocumentTypeEndsAt(std::size_t at, std::size_t end) const;

  ByteView data_;
  ByteReader r_;
};

// The start tag that opens at `at`, read to its '>' outside quoted values; nothing if the data
// ends first or a '<' or forbidden byte comes, which no start tag holds.
std::optional<StartTag> Scanner::ReadStartTag(std::size_t at) const {
  std::uint8_t quote = 0;  // the quote that opened the value being read, or 0
  std::uint8_t previous = 0;
  for (std::size_t i = at + 1;; ++i) {
    const auto c = r_.Byte(i);
    if (!c || IsForbidden(*c)) return std::nullopt;
    if (quote != 0) {
      if (*c == quote) quote = 0;
    } else if (IsQuote(*c)) {
      quote = *c;
    } else if (*c == '<') {
      return std::nullopt;
    } else if (*c == '>') {
      return StartTag{i + 1, previous == '/'};
    }
    previous = *c;
  }
}

// Whether the tag in [at, end) has the SVG namespace as a quoted attribute value.
bool Scanner::CarriesNamespace(std::size_t at, std::size_t end) const {
  for (std::size_t q = Find(kNamespace, at, end); q != npos; q = Find(kNamespace, q + 1, end)) {
    const auto before = r_.Byte(q - 1);  // q > at: the tag begins with "<svg"
    if (before && IsQuote(*before) && r_.Byte(q + kNamespace.size()) == before) return true;
  }
  return false;
}

// Just past the end tag that matches an element whose content begins at `from`, counting nested
// <svg> elements and passing over comments, CDATA sections and processing instructions; nothing
// if the data ends or a forbidden byte comes first. The trail keeps, for the content of each
// <svg> element, where the element ends: a nested one known there is passed over whole.
std::optional<std::size_t> Scanner::ElementEnd(std::size_t from, WalkTrail& trail) const {
  if (const WalkOutcome* known = trail.Known(from)) return Ended(known->end);
  trail.Pass(from);
  std::size_t depth = 1;
  while (from != npos) {
    const std::size_t at = FindInText("<", from);
    if (at == npos) break;
    if (At(at, "<!--")) {
      from = PastNext("-->", at + 4);
    } else if (At(at, "<![CDATA[")) {
      from = PastNext("]]>", at + 9);
    } else if (At(at, "<?")) {
      from = PastNext("?>", at + 2);
    } else if (IsSvgStartTag(at)) {
      const auto tag = ReadStartTag(at);
      if (!tag) break;
      from = tag->end;
      if (tag->selfClosing) continue;
      if (const WalkOutcome* known = trail.Known(from)) {
        from = known->end;
        continue;
      }
      ++depth;
      trail.Pass(from);
    } else if (At(at, "</svg")) {
      std::size_t close = at + 5;
      while (SpaceAt(close)) ++close;
      if (!At(close, ">")) {
        from = at + 1;
        continue;
      }
      trail.SettleLast({close + 1});
      if (--depth == 0) return close + 1;
      from = close + 1;
    } else {
      from = at + 1;
    }
  }
  trail.End({});
  return std::nullopt;
}

// Whether the document type declaration at `at` ends with the '>' just before `end`: the first
// '>' unless an internal subset in brackets comes first, whose ']' then comes last.
bool Scanner::DocumentTypeEndsAt(std::size_t at, std::size_t end) const {
  if (!IsText(at, end)) return false;
  const std::size_t firstClose = Find(">", at, end);
  const std::size_t subset = Find("[", at, end);
  if (subset == npos || subset > firstClose) return firstClose == end - 1;
  std::size_t last = end - 1;
  while (last > subset && SpaceAt(last - 1)) --last;
  return last > subset + 1 && At(last - 1, "]");
}

// Where the prolog item that ends just before `end` begins (a comment, a processing instruction
// such as the XML declaration, or the document type), looking back no further than `lower`;
// npos if none ends there.
std::size_t Scanner::ItemEndingAt(std::size_t lower, std::size_t end) const {
  if (end >= 3 && At(end - 3, "-->")) {
    const std::size_t open = FindBefore("<!--", lower, end - 3);
    return open != npos && FindInText("-->", open + 4) == end - 3 ? open : npos;
  }
  if (end >= 2 && At(end - 2, "?>")) {
    const std::size_t open = FindBefore("<?", lower, end - 2);
    return open != npos && FindInText("?>", open + 2) == end - 2 ? open : npos;
  }
  if (end >= 1 && At(end - 1, ">")) {
    const std::size_t open = FindBefore("<!DOCTYPE", lower, end - 1);
    return open != npos && DocumentTypeEndsAt(open, end) ? open : npos;
  }
  return npos;
}

// Where the document that holds the element at `at` begins: at the earliest of the prolog items
// that lie right before it, each separated from the next by white space only, and at a byte order
// mark just before that; at the element itself if nothing lies there.
std::size_t Scanner::DocumentStart(std::size_t at) const {
  const std::size_t lower = at > kMaxProlog ? at - kMaxProlog : 0;
  std::size_t start = at;
  for (;;) {
    std::size_t end = start;
    while (end > lower && SpaceAt(end - 1)) --end;
    const std::size_t item = ItemEndingAt(lower, end);
    if (item == npos) break;
    start = item;
    // The XML declaration opens the document: nothing of it comes before.
    if (At(start, "<?xml") && SpaceAt(start + 5)) break;
  }
  if (start >= kByteOrderMark.size() && At(start - kByteOrderMark.size(), kByteOrderMark))
    start -= kByteOrderMark.size();
  return start;
}

std::optional<Span> Measure(ByteView data, std::size_t signatureAt, WalkMemo* memo) {
  const Scanner scanner(data);
  WalkTrail trail(memo);
  if (!scanner.IsSvgStartTag(signatureAt)) return std::nullopt;
  const auto tag = scanner.ReadStartTag(signatureAt);
  if (!tag || !scanner.CarriesNamespace(signatureAt, tag->end)) return std::nullopt;
  auto end = tag->selfClosing ? tag->end : scanner.ElementEnd(tag->end, trail);
  if (!end) return std::nullopt;
  // White space after the root element still belongs to the document (the line end that every
  // editor writes).
  while (*end < data.size() && IsSpace(data[*end])) ++*end;
  const std::size_t start = scanner.DocumentStart(signatureAt);
  return Span{start, *end - start, 0, 0};
}

}  // namespace

std::optional<Span> MeasureSvg(ByteView data, std::size_t signatureAt) {
  return Measure(data, signatureAt, nullptr);
}

std::optional<Span> MeasureSvgRemembering(ByteView data, std::size_t signatureAt, WalkMemo& memo) {
  return Measure(data, signatureAt, &memo);
}

}  // namespace kartolov::deep
