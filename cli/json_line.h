#pragma once
// The lines of --json output: one JSON object each, its strings escaped so that any name, even
// one that is not UTF-8, gives valid JSON.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kartolov::cli {

// The length of the well-formed UTF-8 sequence that starts text (not empty), or 0 when none
// does.
std::size_t Utf8SequenceLength(std::string_view text);
// Each byte as two lowercase hex digits.
std::string HexBytes(std::string_view bytes);

// Whether text is well-formed UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF).
bool IsUtf8(std::string_view text);

// text as a JSON string, quotes included: quote, backslash and control characters escaped
// (\u00XX), each byte that is not part of well-formed UTF-8 replaced by U+FFFD.
std::string JsonString(std::string_view text);

// One JSON object, member by member, in the order added.
class JsonObject {
 public:
  JsonObject& Text(std::string_view key, std::string_view value);
  // A path's text; when it is not UTF-8, its bytes in hex too, as key_bytes, for a script that
  // must find the file.
  JsonObject& Path(std::string_view key, std::string_view value);
  JsonObject& Number(std::string_view key, std::uint64_t value);
  JsonObject& Numbers(std::string_view key, std::span<const std::size_t> values);
  JsonObject& Texts(std::string_view key, std::span<const std::string> values);
  // A value already written as JSON (an array of objects).
  JsonObject& Raw(std::string_view key, std::string_view json);
  JsonObject& Null(std::string_view key);
  JsonObject& True(std::string_view key);
  // The object, closed, and a newline.
  std::string Line() const { return text_ + "}\n"; }

 private:
  void Key(std::string_view key);
  std::string text_ = "{";
};

}  // namespace kartolov::cli
