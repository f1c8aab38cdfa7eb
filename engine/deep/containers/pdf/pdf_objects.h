#pragma once
// PDF objects (ISO 32000-1, 7.2-7.3): the lexical rules and a parser of one object, bounded in
// the data it reads, in how deep it nests and in how many objects one parse may build.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "byte_search.h"

namespace kartolov::deep {

struct PdfObject {
  enum class Type : std::uint8_t { kNull, kBool, kNumber, kName, kString, kArray, kDict, kRef };
  Type type = Type::kNull;
  bool boolean = false;
  double number = 0;
  std::uint32_t refNumber = 0;    // a reference's object number (its generation is not needed)
  std::string text;               // a name (#xx decoded, without the slash) or a string's bytes
  std::vector<PdfObject> items;   // an array's items, or a dictionary's values
  std::vector<std::string> keys;  // a dictionary's keys: items[i] is the value of keys[i]

  // The value of key in a dictionary; nullptr when it is none or has no such key.
  const PdfObject* Get(std::string_view key) const;
  // The number when it is a whole one; nothing otherwise.
  std::optional<std::int64_t> Integer() const;
  bool IsName(std::string_view name) const { return type == Type::kName && text == name; }
  bool Is(Type t) const { return type == t; }
};

// PDF's white-space and delimiter characters.
bool IsPdfBlank(std::uint8_t c);
bool IsPdfDelimiter(std::uint8_t c);
// The value of a hexadecimal digit; -1 for any other byte.
int PdfHexDigit(std::uint8_t c);
inline ByteView PdfBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}
// The first byte at or after `at` that is neither white space nor inside a comment.
std::size_t SkipPdfBlanks(ByteView data, std::size_t at);
// Whether the keyword lies at `at`, followed by the end, white space or a delimiter.
bool PdfKeywordAt(ByteView data, std::size_t at, std::string_view keyword);

// The most objects one parse builds: larger values are hostile or of no use to a reader of
// pictures (page trees are never followed).
inline constexpr std::size_t kMaxPdfParseNodes = std::size_t{1} << 16;

// The object at `at` (after blanks and comments), moving `at` past it; a reference `n g R` is
// one object. Nothing where no whole object lies there within data.
std::optional<PdfObject> ParsePdfObject(ByteView data, std::size_t& at);
// Also counts the objects built into `nodes`, which the caller may keep for a cache's bound.
std::optional<PdfObject> ParsePdfObject(ByteView data, std::size_t& at, std::size_t& nodes);

}  // namespace kartolov::deep
