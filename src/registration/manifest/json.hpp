#pragma once

// Just enough JSON for nudge-register: a writer of strings, and a reader of
// whole documents into a tree, for what someone else may have written:
// manifests, the browsers' policy files and an extension's manifest.json
// that holds its key.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace nudge::registration {

// Appends text as a JSON string, quotes included. Backslashes, quotes and
// control characters are escaped; every other byte is copied, so UTF-8 text
// stays UTF-8.
void appendJsonString(std::string& into, std::string_view text);

// Arrays and objects nested deeper than this are refused by default.
inline constexpr std::size_t maximumJsonDepth = 64;

// What a reader takes beyond RFC 8259, for reading a file as the browser
// that reads it does (browsers/json-readers.hpp). Under every rule strings
// are UTF-8: a byte that is not, or a \u escape of a lone surrogate, fails
// the document.
struct JsonRules {
  bool comments = false;                        // "//" to the end of the line and "/* */", wherever white space may be
  bool trailingCommas = false;                  // one comma after the last element, before "]" or "}"
  bool newlinesInStrings = false;               // a raw line feed or carriage return inside a string
  bool xEscapes = false;                        // "\xNN" in a string: the code point U+00NN
  bool byteOrderMark = false;                   // one UTF-8 byte order mark in front is skipped
  std::size_t maximumDepth = maximumJsonDepth;  // containers nested deeper fail the document
};

// An object's member. A struct of its own rather than a std::pair, which
// needs JsonValue complete where JsonValue declares its members (clang with
// libstdc++ refuses the pair there).
struct JsonMember;

struct JsonValue {
  enum class Kind { null, boolean, number, string, array, object };
  Kind kind = Kind::null;
  bool boolean = false;
  double number = 0;
  std::string text;                 // a string's UTF-8 text
  std::vector<JsonValue> items;     // an array's values
  std::vector<JsonMember> members;  // an object's members, in order

  // The value of the last member with this key, as browsers read repeated keys.
  const JsonValue* member(std::string_view key) const;
};

struct JsonMember {
  std::string name;
  JsonValue value;
};

// The document's one value, or a text that says what is wrong and where
// ("at byte N: ..."). Strict RFC 8259 unless rules say otherwise.
std::expected<JsonValue, std::string> parseJson(std::string_view document, const JsonRules& rules = {});

std::string_view jsonKindName(JsonValue::Kind kind);

}  // namespace nudge::registration
