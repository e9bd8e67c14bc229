/*
 * Writes strings as JSON and reads JSON text into a tree of JsonValue, as strictly or loosely as
 * the given JsonRules say. parseJson runs a Parser, a recursive descent over the text with one
 * shared position: parseValue looks at the next character and hands over to the method for that
 * kind, and objects and arrays call it again for their contents. The first fault ends the parse
 * and becomes the error, with the byte offset where it was found.
 */
#include "registration/manifest/json.hpp"

#include <charconv>
#include <cstdint>
#include <system_error>

#include "base/utf8.hpp"

namespace nudge::registration {

void appendJsonString(std::string& into, std::string_view text) {
  constexpr std::string_view hex = "0123456789abcdef";
  into += '"';
  for (char c : text) {
    // Where char is signed, a byte of 0x80 or more would be negative and pass for a control
    // character below; as unsigned it is copied through unchanged.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        into += "\\\"";
        break;
      case '\\':
        into += "\\\\";
        break;
      case '\n':
        into += "\\n";
        break;
      case '\r':
        into += "\\r";
        break;
      case '\t':
        into += "\\t";
        break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          into += "\\u00";
          into += hex[byte >> 4];
          into += hex[byte & 0xF];
        } else {
          into += c;
        }
    }
  }
  into += '"';
}

// Of members with the same name the last one wins, so the loop does not stop at the first match.
// The result is null when no member has the name, and otherwise points into this value and lives
// no longer than it.
const JsonValue* JsonValue::member(std::string_view key) const {
  const JsonValue* found = nullptr;
  for (const auto& [name, value] : members)
    if (name == key) found = &value;
  return found;
}

std::string_view jsonKindName(JsonValue::Kind kind) {
  switch (kind) {
    case JsonValue::Kind::null:
      return "null";
    case JsonValue::Kind::boolean:
      return "a boolean";
    case JsonValue::Kind::number:
      return "a number";
    case JsonValue::Kind::string:
      return "a string";
    case JsonValue::Kind::array:
      return "an array";
    case JsonValue::Kind::object:
      return "an object";
  }
  return "?";
}

namespace {

namespace text = ::nudge::utf8;

constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

// Each parsing method returns false only after fail has set fault_, so callers just pass false on.
// take is the exception: its false means that the word is not next, and at_ has not moved.
class Parser {
 public:
  Parser(std::string_view document, const JsonRules& rules) : text_(document), rules_(rules) {}

  std::expected<JsonValue, std::string> document() {
    // The mark is skipped by moving at_, not by cutting the text, so offsets in messages still
    // count its three bytes.
    if (rules_.byteOrderMark && text_.starts_with(byteOrderMark)) at_ = byteOrderMark.size();
    JsonValue value;
    if (!parseValue(value, 0) || !skipSpace()) return std::unexpected(fault_);
    if (at_ != text_.size()) return fail("text after the value"), std::unexpected(fault_);
    return value;
  }

 private:
  // Reports the current at_, so callers that have read past the offending byte step back first.
  bool fail(std::string_view what) {
    fault_ = "at byte " + std::to_string(at_) + ": " + std::string(what);
    return false;
  }

  // Moves past white space and, where the rules take them, comments (their
  // bytes unread, as the browsers leave them); false for a comment left open.
  bool skipSpace() {
    for (;;) {
      while (at_ < text_.size() &&
             (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
        ++at_;
      if (!rules_.comments) return true;
      if (text_.substr(at_, 2) == "//") {
        const std::size_t end = text_.find('\n', at_);
        // The line end is left in place, and the next round takes it as white space.
        at_ = end == std::string_view::npos ? text_.size() : end;
      } else if (text_.substr(at_, 2) == "/*") {
        const std::size_t end = text_.find("*/", at_ + 2);
        if (end == std::string_view::npos) return fail("a comment that is not closed");
        at_ = end + 2;
      } else {
        return true;
      }
    }
  }

  // Matches a prefix, not a whole word: of "trueish" it takes "true", and the rest fails where the
  // caller expects a separator or the end.
  bool take(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  bool parseValue(JsonValue& value, std::size_t depth) {
    if (!skipSpace()) return false;
    if (at_ == text_.size()) return fail("the text ends where a value should be");
    const char c = text_[at_];
    if (c == '{' || c == '[') {
      // depth counts the containers already open, which bounds the recursion. With a maximum of 1,
      // [] is read and [[]] is refused.
      if (depth == rules_.maximumDepth) return fail("nested too deeply");
      return c == '{' ? parseObject(value, depth + 1) : parseArray(value, depth + 1);
    }
    if (c == '"') {
      value.kind = JsonValue::Kind::string;
      return parseString(value.text);
    }
    if (take("true") || take("false")) {
      value.kind = JsonValue::Kind::boolean;
      // c was read before take moved on, so it still tells true from false.
      value.boolean = c == 't';
      return true;
    }
    // Leaves value as constructed; callers pass in a fresh one.
    if (take("null")) return true;
    if (c == '-' || (c >= '0' && c <= '9')) return parseNumber(value);
    return fail("not a JSON value");
  }

  bool parseObject(JsonValue& value, std::size_t depth) {
    value.kind = JsonValue::Kind::object;
    ++at_;
    if (!skipSpace()) return false;
    if (take("}")) return true;
    for (;;) {
      if (!skipSpace()) return false;
      if (at_ == text_.size() || text_[at_] != '"') return fail("a member's name should be a string");
      std::string key;
      if (!parseString(key) || !skipSpace()) return false;
      if (!take(":")) return fail("':' should follow a member's name");
      JsonValue member;
      if (!parseValue(member, depth) || !skipSpace()) return false;
      // Duplicate names are all kept, in order; member() settles which one counts.
      value.members.emplace_back(std::move(key), std::move(member));
      if (take("}")) return true;
      if (!take(",")) return fail("',' or '}' should follow a member");
      if (!skipSpace()) return false;
      // Reached only after a comma, so {,} is refused even where trailing commas are allowed.
      if (rules_.trailingCommas && take("}")) return true;
    }
  }

  bool parseArray(JsonValue& value, std::size_t depth) {
    value.kind = JsonValue::Kind::array;
    ++at_;
    if (!skipSpace()) return false;
    if (take("]")) return true;
    for (;;) {
      JsonValue item;
      if (!parseValue(item, depth) || !skipSpace()) return false;
      value.items.push_back(std::move(item));
      if (take("]")) return true;
      if (!take(",")) return fail("',' or ']' should follow an array item");
      if (!skipSpace()) return false;
      if (rules_.trailingCommas && take("]")) return true;
    }
  }

  bool parseNumber(JsonValue& value) {
    const std::size_t start = at_;
    const auto digits = [&] {
      const std::size_t first = at_;
      while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
      return at_ > first;
    };
    take("-");
    // A leading zero ends the integer part: of 012 only the 0 is read, and the caller refuses the
    // 12 that follows.
    if (take("0")) {
    } else if (!digits()) {
      return fail("a number needs digits");
    }
    if (take(".") && !digits()) return fail("a fraction needs digits");
    if (take("e") || take("E")) {
      if (!take("+")) take("-");
      if (!digits()) return fail("an exponent needs digits");
    }
    value.kind = JsonValue::Kind::number;
    // The syntax is checked by now, so what remains is range: 1e999 fails, and at_ goes back to
    // the number's first character for the message.
    if (std::from_chars(text_.data() + start, text_.data() + at_, value.number).ec != std::errc{})
      return at_ = start, fail("a number beyond the range of a double");
    return true;
  }

  // Reads the four hexadecimal digits of a \u escape.
  bool hex4(std::uint32_t& unit) {
    const int value = text::hex4(text_.substr(at_));
    if (value < 0) {
      // Stops at the digit that is missing or not a hexadecimal one.
      while (at_ < text_.size() && text::hexDigitValue(text_[at_]) >= 0) ++at_;
      return fail("\\u needs four hex digits");
    }
    unit = static_cast<std::uint32_t>(value);
    at_ += 4;
    return true;
  }

  bool parseEscape(std::string& into) {
    if (at_ == text_.size()) return fail("the text ends inside a string");
    const char c = text_[at_++];
    switch (c) {
      case '"':
        into += '"';
        return true;
      case '\\':
        into += '\\';
        return true;
      case '/':
        into += '/';
        return true;
      case 'b':
        into += '\b';
        return true;
      case 'f':
        into += '\f';
        return true;
      case 'n':
        into += '\n';
        return true;
      case 'r':
        into += '\r';
        return true;
      case 't':
        into += '\t';
        return true;
      case 'u':
        break;
      case 'x':
        if (rules_.xEscapes) return parseXEscape(into);
        // Steps back so that the offset names the character after the backslash.
        return --at_, fail("unknown escape");
      default:
        return --at_, fail("unknown escape");
    }
    std::uint32_t unit = 0;
    if (!hex4(unit)) return false;
    if (unit >= 0xD800 && unit < 0xDC00) {
      std::uint32_t low = 0;
      if (!take("\\u")) return fail("a lone surrogate");
      if (!hex4(low)) return false;
      if (low < 0xDC00 || low >= 0xE000) return fail("a lone surrogate");
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    } else if (unit >= 0xDC00 && unit < 0xE000) {
      return fail("a lone surrogate");
    }
    char encoded[4];
    into.append(encoded, text::encode(unit, encoded));
    return true;
  }

  // \xNN: two hexadecimal digits, the code point U+00NN.
  bool parseXEscape(std::string& into) {
    // Both digits are looked up before at_ moves, with -1 standing for the end of the text too.
    const int high = at_ < text_.size() ? text::hexDigitValue(text_[at_]) : -1;
    const int low = at_ + 1 < text_.size() ? text::hexDigitValue(text_[at_ + 1]) : -1;
    if (high < 0 || low < 0) return fail("\\x needs two hex digits");
    at_ += 2;
    char encoded[4];
    // Encoded as a code point, not appended as a raw byte, so the result stays UTF-8: \xe9 becomes
    // the two bytes C3 A9.
    into.append(encoded, text::encode(static_cast<char32_t>(high * 16 + low), encoded));
    return true;
  }

  bool parseString(std::string& into) {
    ++at_;  // the opening quote
    for (;;) {
      if (at_ == text_.size()) return fail("the text ends inside a string");
      const char c = text_[at_];
      const auto byte = static_cast<unsigned char>(c);
      // A multi-byte character is checked and copied whole, which keeps at_ on character
      // boundaries.
      if (byte >= 0x80) {
        const std::size_t length = text::sequenceLength(text_.substr(at_));
        if (length == 0) return fail("a byte that is not UTF-8 inside a string");
        into.append(text_.substr(at_, length));
        at_ += length;
        continue;
      }
      ++at_;
      if (c == '"') return true;
      if (c == '\\') {
        if (!parseEscape(into)) return false;
      } else if (byte < 0x20 && !(rules_.newlinesInStrings && (c == '\n' || c == '\r'))) {
        return --at_, fail("a control character inside a string");
      } else {
        into += c;
      }
    }
  }

  std::string_view text_;
  // A reference, like the view above: the rules and the document must outlive the Parser.
  const JsonRules& rules_;
  std::size_t at_ = 0;
  std::string fault_;
};

}  // namespace

std::expected<JsonValue, std::string> parseJson(std::string_view document, const JsonRules& rules) {
  return Parser(document, rules).document();
}

}  // namespace nudge::registration
