/*
 * Parses one PDF object by recursive descent. ParsePdfObject sets a fresh Parser to work on a copy
 * of the caller's offset; Object picks a method by the first byte, and arrays and dictionaries
 * call Object again for what they hold. The methods move one offset, passed by reference, past
 * what they read, and add to one count of objects. A failure anywhere inside fails the whole
 * parse, so no half-built object comes out.
 */
#include "deep/containers/pdf/pdf_objects.h"

#include "bytes/byte_reader.h"

namespace kartolov::deep {
namespace {

// The outermost object has depth 0, so one at depth 32 still parses and one at 33 fails the parse.
// This bounds the recursion, and with it the stack.
constexpr int kMaxDepth = 32;  // arrays and dictionaries inside one another

bool IsDigit(std::uint8_t c) { return c >= '0' && c <= '9'; }
bool IsRegular(std::uint8_t c) { return !IsPdfBlank(c) && !IsPdfDelimiter(c); }

// Serves a single parse, as nodes is never reset. After a failure the offset may be left in the
// middle of an object.
class Parser {
 public:
  explicit Parser(ByteView data) : data_(data), in_(data) {}

  std::optional<PdfObject> Object(std::size_t& at, int depth) {
    at = SkipPdfBlanks(data_, at);
    const auto c = in_.Byte(at);
    // Dictionary keys count as well, since they are parsed through here: << /A 1 >> makes 3 nodes.
    if (!c || depth > kMaxDepth || ++nodes > kMaxPdfParseNodes) return std::nullopt;
    if (*c == '/') return Name(at);
    if (*c == '(') return LiteralString(at);
    if (*c == '[') return Array(at, depth);
    // Must come before the test for a single '<', which would take a dictionary for a hexadecimal
    // string.
    if (*c == '<' && in_.Byte(at + 1) == '<') return Dictionary(at, depth);
    if (*c == '<') return HexString(at);
    if (IsDigit(*c) || *c == '+' || *c == '-' || *c == '.') return NumberOrReference(at);
    return Keyword(at);
  }

  std::size_t nodes = 0;

 private:
  static PdfObject Made(PdfObject::Type type) {
    PdfObject object;
    object.type = type;
    return object;
  }

  std::optional<PdfObject> Name(std::size_t& at) {
    PdfObject name = Made(PdfObject::Type::kName);
    ++at;
    for (auto c = in_.Byte(at); c && IsRegular(*c); c = in_.Byte(at)) {
      const auto high = in_.Byte(at + 1), low = in_.Byte(at + 2);
      // A '#' without two hexadecimal digits after it stays an ordinary character: /A#20B reads as
      // "A B", /A#G as "A#G".
      if (*c == '#' && high && low && PdfHexDigit(*high) >= 0 && PdfHexDigit(*low) >= 0) {
        name.text += static_cast<char>(PdfHexDigit(*high) * 16 + PdfHexDigit(*low));
        at += 3;
      } else {
        name.text += static_cast<char>(*c);
        ++at;
      }
    }
    return name;
  }

  // The escape after a backslash at `at`, appended to text; moves past it.
  void Escape(std::size_t& at, std::string& text) {
    const auto c = in_.Byte(at);
    if (!c) return;
    static constexpr std::string_view kFrom = "nrtbf", kTo = "\n\r\t\b\f";
    if (const auto i = kFrom.find(static_cast<char>(*c)); i != std::string_view::npos) {
      text += kTo[i];
      ++at;
    } else if (*c >= '0' && *c <= '7') {
      unsigned value = 0;
      // Three digits at most, so \0053 is byte 5 and then the character 3. At the end of the data
      // Byte gives an empty optional, which compares as less than '0' and stops the loop.
      for (int n = 0; n < 3 && in_.Byte(at) >= '0' && in_.Byte(at) <= '7'; ++n)
        value = value * 8 + (*in_.Byte(at++) - '0');
      // Three digits can exceed a byte: \777 is 511, kept as 255.
      text += static_cast<char>(value & 0xFF);
    } else if (*c == '\r') {  // a line continued: the end of line is no part of the string
      at += in_.Byte(at + 1) == '\n' ? 2 : 1;
    } else {
      // Any other character stands for itself, which is how \( and \) get into the text without
      // being counted as brackets. A line feed continues the line and is dropped.
      if (*c != '\n') text += static_cast<char>(*c);
      ++at;
    }
  }

  std::optional<PdfObject> LiteralString(std::size_t& at) {
    PdfObject string = Made(PdfObject::Type::kString);
    // Brackets not yet closed. Balanced inner ones belong to the text: (a(b)c) gives "a(b)c".
    int open = 1;
    ++at;
    while (const auto c = in_.Byte(at)) {
      ++at;
      if (*c == '\\') {
        Escape(at, string.text);
        continue;
      }
      if (*c == '(') ++open;
      if (*c == ')' && --open == 0) return string;
      if (*c == '\r') {  // every end of line inside a string reads as one line feed
        if (in_.Byte(at) == '\n') ++at;
        string.text += '\n';
      } else {
        string.text += static_cast<char>(*c);
      }
    }
    return std::nullopt;
  }

  std::optional<PdfObject> HexString(std::size_t& at) {
    PdfObject string = Made(PdfObject::Type::kString);
    int pending = -1;
    ++at;
    while (const auto c = in_.Byte(at)) {
      ++at;
      if (*c == '>') {
        // An odd last digit is taken as if a 0 followed: <486> gives the bytes 0x48 and 0x60.
        if (pending >= 0) string.text += static_cast<char>(pending * 16);
        return string;
      }
      if (IsPdfBlank(*c)) continue;
      const int value = PdfHexDigit(*c);
      if (value < 0) return std::nullopt;
      if (pending < 0) {
        pending = value;
      } else {
        string.text += static_cast<char>(pending * 16 + value);
        pending = -1;
      }
    }
    return std::nullopt;
  }

  std::optional<PdfObject> Array(std::size_t& at, int depth) {
    PdfObject array = Made(PdfObject::Type::kArray);
    ++at;
    for (;;) {
      at = SkipPdfBlanks(data_, at);
      const auto c = in_.Byte(at);
      if (!c) return std::nullopt;
      // Looked for before Object is called, which has no case for ']' and would fail the array.
      if (*c == ']') {
        ++at;
        return array;
      }
      auto item = Object(at, depth + 1);
      if (!item) return std::nullopt;
      array.items.push_back(std::move(*item));
    }
  }

  std::optional<PdfObject> Dictionary(std::size_t& at, int depth) {
    PdfObject dict = Made(PdfObject::Type::kDict);
    at += 2;
    for (;;) {
      at = SkipPdfBlanks(data_, at);
      const auto c = in_.Byte(at);
      if (!c) return std::nullopt;
      if (*c == '>' && in_.Byte(at + 1) == '>') {
        at += 2;
        return dict;
      }
      auto key = Object(at, depth + 1);
      if (!key || !key->Is(PdfObject::Type::kName)) return std::nullopt;
      auto value = Object(at, depth + 1);
      if (!value) return std::nullopt;
      // Key and value are added together, and only once both have parsed, so keys and items stay
      // the same length. Duplicate keys are all kept.
      dict.keys.push_back(std::move(key->text));
      dict.items.push_back(std::move(*value));
    }
  }

  // The digits at `at` as a number, moving past them; nothing where no digit lies there.
  std::optional<double> Digits(std::size_t& at) {
    // A double, so that a long run of digits loses precision instead of wrapping round.
    double value = 0;
    const std::size_t from = at;
    for (auto c = in_.Byte(at); c && IsDigit(*c); c = in_.Byte(++at))
      value = value * 10 + (*c - '0');
    if (at == from) return std::nullopt;
    return value;
  }

  std::optional<PdfObject> NumberOrReference(std::size_t& at) {
    PdfObject number = Made(PdfObject::Type::kNumber);
    const auto sign = in_.Byte(at);
    const bool negative = sign == '-';
    if (sign == '-' || sign == '+') ++at;
    // May be missing when a point follows: .5 is 0.5, while a sign alone is no number.
    const auto whole = Digits(at);
    double value = whole.value_or(0);
    const bool fraction = in_.Byte(at) == '.';
    if (fraction) {
      ++at;
      double scale = 0.1;
      for (auto c = in_.Byte(at); c && IsDigit(*c); c = in_.Byte(++at), scale /= 10)
        value += (*c - '0') * scale;
    } else if (!whole) {
      return std::nullopt;
    }
    number.number = negative ? -value : value;
    // Only a plain whole number that fits refNumber can begin a reference. "12 0 R" gives
    // reference 12; for "12 0 5" the offset stays just after 12, and the number 12 is returned.
    if (!fraction && sign != '-' && sign != '+' && value <= 0xFFFFFFFFu) {
      if (std::size_t after = at; ReferenceFollows(after)) {
        at = after;
        PdfObject ref = Made(PdfObject::Type::kRef);
        ref.refNumber = static_cast<std::uint32_t>(value);
        return ref;
      }
    }
    return number;
  }

  // Whether " g R" follows a whole number ending at `at`; moves past it when it does.
  bool ReferenceFollows(std::size_t& at) {
    std::size_t p = at;
    if (!in_.Byte(p) || !IsPdfBlank(*in_.Byte(p))) return false;
    p = SkipPdfBlanks(data_, p);
    if (!Digits(p) || !in_.Byte(p) || !IsPdfBlank(*in_.Byte(p))) return false;
    p = SkipPdfBlanks(data_, p);
    // R must stand as a word, so the operator in "1 0 RG" makes no reference.
    if (!PdfKeywordAt(data_, p, "R")) return false;
    at = p + 1;
    return true;
  }

  // Any other word, and a stray closing bracket, gives nothing, which also ends the array or
  // dictionary around it in failure.
  std::optional<PdfObject> Keyword(std::size_t& at) {
    for (const std::string_view word : {"true", "false", "null"}) {
      if (!PdfKeywordAt(data_, at, word)) continue;
      at += word.size();
      PdfObject object = Made(word == "null" ? PdfObject::Type::kNull : PdfObject::Type::kBool);
      object.boolean = word == "true";
      return object;
    }
    return std::nullopt;
  }

  ByteView data_;
  ByteReader in_;
};

}  // namespace

// The first of duplicate keys wins. The pointer leads into items and holds only while they are
// unchanged.
const PdfObject* PdfObject::Get(std::string_view key) const {
  if (type != Type::kDict) return nullptr;
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (keys[i] == key) return &items[i];
  return nullptr;
}

std::optional<std::int64_t> PdfObject::Integer() const {
  // Within ±2^53 a double holds every whole number exactly.
  constexpr double kExact = 9007199254740992.0;
  // The range is checked before the cast, which is undefined for a double too large for the
  // integer type.
  if (type != Type::kNumber || number < -kExact || number > kExact) return std::nullopt;
  const auto whole = static_cast<std::int64_t>(number);
  // The cast drops any fraction, so 2.5 becomes 2 and is refused here, while 3.0 gives 3.
  if (static_cast<double>(whole) != number) return std::nullopt;
  return whole;
}

int PdfHexDigit(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsPdfBlank(std::uint8_t c) {
  return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

bool IsPdfDelimiter(std::uint8_t c) {
  return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' ||
         c == '}' || c == '/' || c == '%';
}

// A comment is skipped up to its end of line, which the next round takes as a blank. Returns
// data.size() when nothing else follows.
std::size_t SkipPdfBlanks(ByteView data, std::size_t at) {
  while (at < data.size()) {
    if (data[at] == '%') {
      while (at < data.size() && data[at] != '\n' && data[at] != '\r') ++at;
    } else if (IsPdfBlank(data[at])) {
      ++at;
    } else {
      break;
    }
  }
  return at;
}

// The byte before `at` is not looked at; callers that need a word boundary there test it
// themselves. "ID/" matches ID, "IDx" does not.
bool PdfKeywordAt(ByteView data, std::size_t at, std::string_view keyword) {
  const ByteReader in(data);
  if (!in.Matches(at, PdfBytes(keyword))) return false;
  const auto next = in.Byte(at + keyword.size());
  return !next || IsPdfBlank(*next) || IsPdfDelimiter(*next);
}

std::optional<PdfObject> ParsePdfObject(ByteView data, std::size_t& at) {
  std::size_t nodes = 0;
  return ParsePdfObject(data, at, nodes);
}

// `at` moves only on success, so a caller can try something else at the same place. `nodes` is
// overwritten, not added to, and is set after a failure too.
std::optional<PdfObject> ParsePdfObject(ByteView data, std::size_t& at, std::size_t& nodes) {
  Parser parser(data);
  std::size_t p = at;
  auto object = parser.Object(p, 0);
  nodes = parser.nodes;
  if (object) at = p;
  return object;
}

}  // namespace kartolov::deep
