#include "deep/kinds/svg.h"

#include <iterator>
#include <map>
#include <string_view>
#include <unordered_map>

#include "deep/kinds/byte_reader.h"
#include "deep/kinds/run_ends.h"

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

// The flag of a place passed where an element's content begins; and how far apart, at most, the
// places of markup passed within one element's content lie, beside the first after a nested
// element.
constexpr std::uint32_t kContent = 1;
constexpr std::size_t kMarkupSpacing = 64;

// Scans forward from places, each going on from where the last one from the same place stopped.
class ForwardScans {
 public:
  // The first place in [from, limit) where found(place) holds; npos if none.
  template <typename Found>
  std::size_t First(std::size_t from, std::size_t limit, Found found) {
    Progress& p = progress_.try_emplace(from, Progress{from, npos}).first->second;
    for (; p.found == npos && p.scanned < limit; ++p.scanned)
      if (found(p.scanned)) p.found = p.scanned;
    return p.found < limit ? p.found : npos;
  }

 private:
  struct Progress {
    std::size_t scanned;  // everything before it read
    std::size_t found;
  };
  std::unordered_map<std::size_t, Progress> progress_;
};

// Searches back for one text, passing at once over the stretches known to hold no place where it
// begins.
class BackwardSearch {
 public:
  // The last place in [lower, top] where begins(place); npos if none.
  template <typename Begins>
  std::size_t Last(std::size_t lower, std::size_t top, Begins begins) {
    std::size_t place = top;
    std::size_t found = npos;
    while (place != npos && place >= lower) {
      const auto after = empty_.upper_bound(place);
      if (after != empty_.begin() && std::prev(after)->second >= place) {
        const std::size_t first = std::prev(after)->first;
        place = first == 0 ? npos : first - 1;
      } else if (begins(place)) {
        found = place;
        break;
      } else {
        place = place == 0 ? npos : place - 1;
      }
    }
    NoneIn(found == npos ? lower : found + 1, top);
    return found;
  }

 private:
  // Records that no place in [first, last] begins the text, joining the stretches it meets.
  void NoneIn(std::size_t first, std::size_t last) {
    if (first > last) return;
    auto at = empty_.upper_bound(last + 1);
    while (at != empty_.begin()) {
      const auto before = std::prev(at);
      if (before->second + 1 < first) break;
      first = std::min(first, before->first);
      last = std::max(last, before->second);
      at = empty_.erase(before);
    }
    empty_.emplace(first, last);
  }

  std::map<std::size_t, std::size_t> empty_;  // first place of a stretch -> its last place
};

// What earlier walks of SVGs over the same data found about the text around the documents: the
// prolog items' openers searched back for, their closers searched for from an opener, the bytes
// of a document type, and the white space after a document.
struct SvgMemo {
  BackwardSearch comments, instructions, documentTypes;
  ForwardScans commentEnds, instructionEnds;
  ForwardScans forbidden, closes, subsets;  // from a document type's start
  RunEnds spaces;
};

// The document's text, read byte by byte or searched, never past its end; with a memo, the look
// around each document by what earlier walks found.
class Scanner {
 public:
  Scanner(ByteView data, SvgMemo* memo) : data_(data), r_(data), memo_(memo) {}

  // Whether an <svg> start tag begins at `at`: the name, then white space, '>' or '/'.
  bool IsSvgStartTag(std::size_t at) const {
    const auto next = r_.Byte(at + 4);
    return At(at, "<svg") && next && (IsSpace(*next) || *next == '>' || *next == '/');
  }
  std::optional<StartTag> ReadStartTag(std::size_t at) const;
  bool CarriesNamespace(std::size_t at, std::size_t end) const;
  std::optional<std::size_t> ElementEnd(std::size_t from, WalkTrail& trail) const;
  std::size_t DocumentStart(std::size_t at) const;
  // Past the white space at and after `at`.
  std::size_t SpaceEnd(std::size_t at) const {
    if (memo_) return memo_->spaces.EndFrom(data_, at, IsSpace);
    while (at < data_.size() && IsSpace(data_[at])) ++at;
    return at;
  }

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
  // The last occurrence of `text` at or after `lower` that ends by `limit`; npos if none.
  std::size_t FindBefore(std::string_view text, std::size_t lower, std::size_t limit,
                         BackwardSearch* searched) const {
    if (limit < lower + text.size()) return npos;
    if (searched)
      return searched->Last(lower, limit - text.size(),
                            [&](std::size_t at) { return At(at, text); });
    for (std::size_t at = limit; at >= lower + text.size(); --at)
      if (At(at - text.size(), text)) return at - text.size();
    return npos;
  }
  // FindInText from a prolog item's opener.
  std::size_t FindCloser(std::string_view text, std::size_t from, ForwardScans* scans) const {
    if (!scans) return FindInText(text, from);
    const std::size_t at = scans->First(from, data_.size(), [&](std::size_t place) {
      return IsForbidden(data_[place]) || At(place, text);
    });
    return at != npos && At(at, text) ? at : npos;
  }
  // The first place in [from, limit), inside the data, whose byte `is` one sought, searched from a
  // document type's start.
  template <typename Is>
  std::size_t FindFrom(std::size_t from, std::size_t limit, ForwardScans SvgMemo::*scans,
                       Is is) const {
    const auto holds = [&](std::size_t at) { return is(data_[at]); };
    if (memo_) return (memo_->*scans).First(from, limit, holds);
    for (std::size_t at = from; at < limit; ++at)
      if (holds(at)) return at;
    return npos;
  }
  template <typename T>
  T* Memo(T SvgMemo::*part) const {
    return memo_ ? &(memo_->*part) : nullptr;
  }
  std::size_t ItemEndingAt(std::size_t lower, std::size_t end) const;
  bool DocumentTypeEndsAt(std::size_t at, std::size_t end) const;

  ByteView data_;
  ByteReader r_;
  SvgMemo* memo_;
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
//
// Every place a walk goes on from depends on the place alone: a walk coming to a place of markup
// that an earlier walk passed has the level it is in end where that walk found its own level to
// end. Such places are kept at most kMarkupSpacing bytes apart, and at the first markup after a
// nested element, so that a walk that joins another's path soon meets one.
std::optional<std::size_t> Scanner::ElementEnd(std::size_t from, WalkTrail& trail) const {
  if (const WalkOutcome* known = trail.Known(from)) return Ended(known->end);
  trail.Pass(from, kContent);
  std::size_t depth = 1;
  std::size_t keptAt = from;  // the last place of this level passed to the trail
  bool keepNext = false;
  while (from != npos) {
    const std::size_t at = FindInText("<", from);
    if (at == npos) break;
    if (const WalkOutcome* known = trail.Known(at)) {
      const std::size_t end = known->end;
      trail.SettleTo(kContent, {end});
      if (end == npos) break;
      if (--depth == 0) return end;
      from = end;
      keepNext = true;
      continue;
    }
    if (keepNext || at - keptAt >= kMarkupSpacing) {
      trail.Pass(at);
      keptAt = at;
      keepNext = false;
    }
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
        keepNext = true;
        continue;
      }
      ++depth;
      trail.Pass(from, kContent);
      keptAt = from;
    } else if (At(at, "</svg")) {
      std::size_t close = at + 5;
      while (SpaceAt(close)) ++close;
      if (!At(close, ">")) {
        from = at + 1;
        continue;
      }
      trail.SettleTo(kContent, {close + 1});
      if (--depth == 0) return close + 1;
      from = close + 1;
      keepNext = true;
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
  if (FindFrom(at, end, &SvgMemo::forbidden, IsForbidden) != npos) return false;
  const std::size_t firstClose =
      FindFrom(at, end, &SvgMemo::closes, [](std::uint8_t c) { return c == '>'; });
  const std::size_t subset =
      FindFrom(at, end, &SvgMemo::subsets, [](std::uint8_t c) { return c == '['; });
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
    const std::size_t open = FindBefore("<!--", lower, end - 3, Memo(&SvgMemo::comments));
    return open != npos && FindCloser("-->", open + 4, Memo(&SvgMemo::commentEnds)) == end - 3
               ? open
               : npos;
  }
  if (end >= 2 && At(end - 2, "?>")) {
    const std::size_t open = FindBefore("<?", lower, end - 2, Memo(&SvgMemo::instructions));
    return open != npos && FindCloser("?>", open + 2, Memo(&SvgMemo::instructionEnds)) == end - 2
               ? open
               : npos;
  }
  if (end >= 1 && At(end - 1, ">")) {
    const std::size_t open = FindBefore("<!DOCTYPE", lower, end - 1, Memo(&SvgMemo::documentTypes));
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
  const Scanner scanner(data, memo ? &memo->Own<SvgMemo>() : nullptr);
  WalkTrail trail(memo);
  if (!scanner.IsSvgStartTag(signatureAt)) return std::nullopt;
  const auto tag = scanner.ReadStartTag(signatureAt);
  if (!tag || !scanner.CarriesNamespace(signatureAt, tag->end)) return std::nullopt;
  auto end = tag->selfClosing ? tag->end : scanner.ElementEnd(tag->end, trail);
  if (!end) return std::nullopt;
  // White space after the root element still belongs to the document (the line end that every
  // editor writes).
  *end = scanner.SpaceEnd(*end);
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
