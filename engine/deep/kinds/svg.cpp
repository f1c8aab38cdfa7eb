#include "deep/kinds/svg.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <map>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bytes/byte_reader.h"
#include "bytes/run_ends.h"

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
bool IsDigit(std::uint8_t c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(std::uint8_t c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A start or end tag read whole: its name, and where it ends.
struct Tag {
  std::size_t nameAt = 0;
  std::size_t nameSize = 0;
  std::size_t end = 0;  // just past its '>'
  bool selfClosing = false;
};

// How the content of an element goes on from a place in it: to the end tag that closes the
// element (whose name each walk matches with its own element's), with elements after the place
// nested so many levels below the element. Broken if markup is broken first or the data ends:
// whichever element the place lies in, its content is.
struct LevelEnd {
  std::size_t closeAt = npos;  // the end tag's '<'; npos: broken
  std::size_t end = 0;         // just past its '>'
  std::size_t below = 0;
};

// The most elements a document holds open at once: drawings nest a few dozen deep. A fixed
// stack keeps a walk from allocating.
constexpr std::size_t kMaxDepth = 1024;
// How far apart, at most, the places of markup remembered within one element's content lie,
// beside its start and the first markup after a nested element: a walk that joins another's
// path soon meets one.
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

// A place in an element's content that a walk passed, and how many levels below the element
// the elements after it, up to the next place passed, nest.
struct PassedPlace {
  std::size_t at;
  std::size_t below;
};

// What earlier walks of SVGs over the same data found: how elements' content goes on from places
// in it; and about the text around the documents, the prolog items' openers searched back for,
// their closers searched for from an opener, the bytes of a document type, and the white space
// after a document.
struct SvgMemo {
  std::unordered_map<std::size_t, LevelEnd> levels;  // by place
  std::vector<PassedPlace> passed;                   // by the walk now going, in order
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
  std::optional<Tag> ReadStartTag(std::size_t at) const;
  std::optional<Tag> ReadEndTag(std::size_t at) const;
  // The first '<' of markup in the character data from `from`; npos if a reference is broken, a
  // forbidden byte comes or the data ends first.
  std::size_t TextEnd(std::size_t from) const {
    for (std::size_t at = from;;) {
      const auto c = r_.Byte(at);
      if (!c || IsForbidden(*c)) return npos;
      if (*c == '<') return at;
      at = *c == '&' ? ReferenceEnd(at) : at + 1;
      if (at == npos) return npos;
    }
  }
  // Whether the name at `at` is the tag's name.
  bool NameAt(std::size_t at, const Tag& tag) const {
    const auto after = r_.Byte(at + tag.nameSize);
    if (!after || IsNameChar(*after)) return false;
    for (std::size_t i = 0; i < tag.nameSize; ++i)
      if (data_[at + i] != data_[tag.nameAt + i]) return false;
    return true;
  }
  bool CarriesNamespace(std::size_t at, std::size_t end) const;
  bool DeclaresSvgType(std::size_t start, std::size_t at) const;
  std::size_t DocumentStart(std::size_t at) const;
  bool At(std::size_t at, std::string_view text) const { return r_.Matches(at, Ascii(text)); }
  // Just past the first `text` at or after `from` in text; npos if none.
  std::size_t PastNext(std::string_view text, std::size_t from) const {
    const std::size_t at = FindInText(text, from);
    return at == npos ? npos : at + text.size();
  }
  // Past the white space at and after `at`; after a document, remembered for the next walk.
  std::size_t SpaceEnd(std::size_t at) const {
    while (at < data_.size() && IsSpace(data_[at])) ++at;
    return at;
  }
  std::size_t SpaceAfterDocument(std::size_t at) const {
    return memo_ ? memo_->spaces.EndFrom(data_, at, IsSpace) : SpaceEnd(at);
  }

 private:
  static bool IsNameStart(std::uint8_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
  }
  static bool IsNameChar(std::uint8_t c) {
    return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
  }
  // Just past the XML name at `at` (any byte past ASCII taken for a letter); npos if none is.
  std::size_t NameEnd(std::size_t at) const {
    const auto first = r_.Byte(at);
    if (!first || !IsNameStart(*first)) return npos;
    while (++at < data_.size() && IsNameChar(data_[at])) {
    }
    return at;
  }
  // Just past the entity or character reference at `at` ('&'); npos if it is none.
  std::size_t ReferenceEnd(std::size_t at) const {
    std::size_t end = at + 1;
    if (At(end, "#")) {
      const bool hex = At(end + 1, "x");
      const std::size_t digits = end + (hex ? 2 : 1);
      end = digits;
      while (end < data_.size() && (hex ? IsHexDigit(data_[end]) : IsDigit(data_[end]))) ++end;
      if (end == digits) return npos;
    } else {
      end = NameEnd(end);
    }
    return end != npos && At(end, ";") ? end + 1 : npos;
  }
  // Just past the attribute value opened by the quote at `at`, which holds no '<' and only whole
  // references; npos if it is broken.
  std::size_t ValueEnd(std::size_t at) const {
    const std::uint8_t quote = data_[at];
    for (std::size_t i = at + 1;;) {
      const auto c = r_.Byte(i);
      if (!c || IsForbidden(*c) || *c == '<') return npos;
      if (*c == quote) return i + 1;
      i = *c == '&' ? ReferenceEnd(i) : i + 1;
      if (i == npos) return npos;
    }
  }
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

// The well-formed start tag that opens at `at`: a name, attributes each after white space with a
// quoted value, and '>' or "/>"; nothing if it is not one or the data ends first.
std::optional<Tag> Scanner::ReadStartTag(std::size_t at) const {
  Tag tag{at + 1, 0, NameEnd(at + 1)};
  if (tag.end == npos) return std::nullopt;
  tag.nameSize = tag.end - tag.nameAt;
  for (;;) {
    const std::size_t attribute = SpaceEnd(tag.end);
    if (At(attribute, ">") || At(attribute, "/>")) {
      tag.selfClosing = At(attribute, "/");
      tag.end = attribute + (tag.selfClosing ? 2 : 1);
      return tag;
    }
    if (attribute == tag.end) return std::nullopt;
    const std::size_t nameEnd = NameEnd(attribute);
    if (nameEnd == npos) return std::nullopt;
    const std::size_t equals = SpaceEnd(nameEnd);
    if (!At(equals, "=")) return std::nullopt;
    const std::size_t value = SpaceEnd(equals + 1);
    const auto quote = r_.Byte(value);
    if (!quote || !IsQuote(*quote)) return std::nullopt;
    tag.end = ValueEnd(value);
    if (tag.end == npos) return std::nullopt;
  }
}

// The well-formed end tag that opens at `at`: "</", a name, white space and '>'.
std::optional<Tag> Scanner::ReadEndTag(std::size_t at) const {
  Tag tag{at + 2, 0, NameEnd(at + 2)};
  if (tag.end == npos) return std::nullopt;
  tag.nameSize = tag.end - tag.nameAt;
  tag.end = SpaceEnd(tag.end);
  if (!At(tag.end, ">")) return std::nullopt;
  ++tag.end;
  return tag;
}

// Whether the tag in [at, end) has the SVG namespace as a quoted attribute value.
bool Scanner::CarriesNamespace(std::size_t at, std::size_t end) const {
  for (std::size_t q = Find(kNamespace, at, end); q != npos; q = Find(kNamespace, q + 1, end)) {
    const auto before = r_.Byte(q - 1);  // q > at: the tag begins with "<svg"
    if (before && IsQuote(*before) && r_.Byte(q + kNamespace.size()) == before) return true;
  }
  return false;
}

// Whether the prolog in [start, at) declares the document type svg: SVG 1.0's drafts (2000)
// gave the root no namespace, and the programs of that time wrote none, only the document type.
bool Scanner::DeclaresSvgType(std::size_t start, std::size_t at) const {
  const std::size_t type = Find("<!DOCTYPE", start, at);
  if (type == npos) return false;
  std::size_t name = type + 9;
  if (!SpaceAt(name)) return false;
  while (SpaceAt(name)) ++name;
  const auto after = r_.Byte(name + 3);
  return At(name, "svg") && after && (IsSpace(*after) || *after == '>' || *after == '[');
}

// A walk of one element to its end tag that checks the markup on the way is well-formed: tags
// balanced and named alike, attribute values quoted, names and references whole; comments,
// CDATA sections and processing instructions passed over. It holds the open elements' names in
// a fixed stack.
//
// With a memo, how an element's content goes on from a place in it depends on the place alone:
// the walk remembers the places it passes, and a walk coming to one takes the end tag that
// closes the element it is in from there, and matches that to its own. Past kMaxDepth open
// elements the outermost one is too deep, and so is the content of it that lies ahead; the walk
// leaves it and goes on for the elements inside it, which a later walk then need not read again.
class ElementWalk {
 public:
  ElementWalk(const Scanner& scanner, SvgMemo* memo) : s_(scanner), memo_(memo) {}

  // Just past the end tag of the element whose (not self-closing) start tag is `root`.
  std::optional<std::size_t> End(const Tag& root);

 private:
  struct Open {
    Tag tag;
    std::size_t passedFrom;  // its first place in memo_->passed
  };

  Open& Top() { return open_[(bottom_ + count_ - 1) % kMaxDepth]; }
  bool Push(const Tag& tag);
  bool Drop();
  bool Close(std::size_t closeAt, const Tag& endTag, std::size_t below);
  bool Join(const LevelEnd& known);
  void Below(std::size_t levels);
  void Pass(std::size_t at);
  std::size_t Settle(std::size_t from, std::size_t to, const LevelEnd& outcome);
  const LevelEnd* Known(std::size_t at) const {
    if (!memo_) return nullptr;
    const auto found = memo_->levels.find(at);
    return found == memo_->levels.end() ? nullptr : &found->second;
  }
  std::optional<std::size_t> Broken() {
    if (memo_) {
      Settle(settled_, memo_->passed.size(), {});
      memo_->passed.clear();
    }
    return std::nullopt;
  }

  const Scanner& s_;
  SvgMemo* memo_;
  std::array<Open, kMaxDepth> open_;  // a ring: [bottom_, bottom_ + count_) open
  std::size_t bottom_ = 0;
  std::size_t count_ = 0;
  bool rootLeft_ = false;    // the root found too deep, left
  std::size_t settled_ = 0;  // the places passed before it are remembered
  std::size_t keptAt_ = 0;   // the last place passed
  bool keepNext_ = false;    // pass the next place of markup: a nested element ended before it
};

// Remembers that the content goes on from the places passed[from, to) as `outcome` says, with
// what nests after each place taken in; gives how deep it nests after the first.
std::size_t ElementWalk::Settle(std::size_t from, std::size_t to, const LevelEnd& outcome) {
  std::size_t below = outcome.below;
  for (std::size_t i = to; i > from; --i) {
    const PassedPlace& place = memo_->passed[i - 1];
    below = std::max(below, place.below);
    memo_->levels[place.at] = {outcome.closeAt, outcome.end, below};
  }
  return below;
}

void ElementWalk::Pass(std::size_t at) {
  keptAt_ = at;
  keepNext_ = false;
  if (memo_) memo_->passed.push_back({at, 0});
}

// Elements nest so many levels below the innermost open one after the last place passed in it.
void ElementWalk::Below(std::size_t levels) {
  if (memo_ && memo_->passed.size() > Top().passedFrom)
    memo_->passed.back().below = std::max(memo_->passed.back().below, levels);
}

// Leaves the outermost open element, too deep: its places ahead of its nested elements with it.
// False if nothing is left to walk for.
bool ElementWalk::Drop() {
  rootLeft_ = true;
  --count_;
  bottom_ = (bottom_ + 1) % kMaxDepth;
  if (!memo_) return false;  // the root's walk alone, and it is over
  const std::size_t to = count_ == 0 ? memo_->passed.size() : open_[bottom_].passedFrom;
  Settle(settled_, to, {});
  settled_ = to;
  return count_ > 0;
}

// Opens an element whose content begins just past its start tag; false if the walk is over.
bool ElementWalk::Push(const Tag& tag) {
  if (count_ == kMaxDepth && !Drop()) return false;
  open_[(bottom_ + count_++) % kMaxDepth] = {tag, memo_ ? memo_->passed.size() : 0};
  if (!Known(tag.end)) Pass(tag.end);
  return true;
}

// Closes the innermost element with the end tag at closeAt, elements after the places passed in
// its content nesting `below` levels under it: those places remembered, its depth taken into
// the element around it. False if the names differ.
bool ElementWalk::Close(std::size_t closeAt, const Tag& endTag, std::size_t below) {
  const Open& top = Top();
  if (memo_) {
    below = Settle(top.passedFrom, memo_->passed.size(), {closeAt, endTag.end, below});
    memo_->passed.resize(top.passedFrom);
  }
  if (!s_.NameAt(endTag.nameAt, top.tag)) return false;
  --count_;
  if (count_ > 0) Below(below + 1);
  keepNext_ = true;
  return true;
}

// Takes how the innermost element's content goes on from a place an earlier walk passed.
bool ElementWalk::Join(const LevelEnd& known) {
  if (known.closeAt == npos) return false;
  // The outermost elements for which what nests ahead is too deep.
  while (count_ + known.below > kMaxDepth)
    if (!Drop()) return false;
  Tag endTag;
  endTag.nameAt = known.closeAt + 2;
  endTag.end = known.end;
  return Close(known.closeAt, endTag, known.below);
}

std::optional<std::size_t> ElementWalk::End(const Tag& root) {
  if (!Push(root)) return Broken();
  std::size_t from = root.end;
  const LevelEnd* known = Known(from);
  for (;;) {
    if (known) {
      const std::size_t end = known->end;
      if (!Join(*known)) return Broken();
      if (count_ == 0) return rootLeft_ ? Broken() : std::optional(end);
      from = end;
      known = nullptr;
    }
    const std::size_t at = s_.TextEnd(from);
    if (at == npos) return Broken();
    if ((known = Known(at))) {
      from = at;
      continue;
    }
    if (keepNext_ || at - keptAt_ >= kMarkupSpacing) Pass(at);
    if (s_.At(at, "<!--")) {
      from = s_.PastNext("-->", at + 4);
    } else if (s_.At(at, "<![CDATA[")) {
      from = s_.PastNext("]]>", at + 9);
    } else if (s_.At(at, "<?")) {
      from = s_.PastNext("?>", at + 2);
    } else if (s_.At(at, "</")) {
      const auto endTag = s_.ReadEndTag(at);
      if (!endTag || !Close(at, *endTag, 0)) return Broken();
      if (count_ == 0) return rootLeft_ ? Broken() : std::optional(endTag->end);
      from = endTag->end;
    } else {
      const auto tag = s_.ReadStartTag(at);
      if (!tag) return Broken();
      from = tag->end;
      if (tag->selfClosing) {
        if (count_ + 1 > kMaxDepth && !Drop()) return Broken();
        Below(1);
        continue;
      }
      if (!Push(*tag)) return Broken();
      known = Known(from);
    }
    if (from == npos) return Broken();
  }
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

}  // namespace

std::optional<Span> MeasureSvg(ByteView data, std::size_t signatureAt, WalkMemo* memo) {
  SvgMemo* svgMemo = memo ? &memo->Own<SvgMemo>() : nullptr;
  const Scanner scanner(data, svgMemo);
  if (!scanner.IsSvgStartTag(signatureAt)) return std::nullopt;
  const auto tag = scanner.ReadStartTag(signatureAt);
  if (!tag) return std::nullopt;
  const std::size_t start = scanner.DocumentStart(signatureAt);
  if (!scanner.CarriesNamespace(signatureAt, tag->end) &&
      !scanner.DeclaresSvgType(start, signatureAt))
    return std::nullopt;
  auto end = tag->selfClosing ? tag->end : ElementWalk(scanner, svgMemo).End(*tag);
  if (!end) return std::nullopt;
  // White space after the root element still belongs to the document (the line end that every
  // editor writes).
  *end = scanner.SpaceAfterDocument(*end);
  return Span{start, *end - start, 0, 0};
}

}  // namespace kartolov::deep
