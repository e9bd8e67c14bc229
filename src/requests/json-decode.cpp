#include "requests/json-decode.hpp"

#include <bitset>
#include <cstdint>
#include <limits>

#include "requests/utf8.hpp"

namespace nudge {
namespace {

enum class Field { none, id, type, dx, dy };

constexpr bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }

constexpr int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hex digits of a \u escape that has been checked already.
char32_t hex4(std::string_view digits) {
  char32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = value << 4 | static_cast<char32_t>(hexValue(digits[i]));
  return value;
}

// Appends the text of a checked JSON string (the bytes between its quotes):
// escapes decoded, a valid surrogate pair joined, an unpaired surrogate and
// every byte that is not part of valid UTF-8 replaced by U+FFFD.
template <class Sink>
void unescape(std::string_view raw, Sink& sink) {
  char encoded[4];
  const auto codePoint = [&](char32_t code) { sink.append({encoded, utf8::encode(code, encoded)}); };
  std::size_t i = 0;
  while (i < raw.size()) {
    const char c = raw[i];
    if (c == '\\') {
      const char escape = raw[i + 1];
      if (escape != 'u') {
        constexpr std::string_view from = "\"\\/bfnrt", to = "\"\\/\b\f\n\r\t";
        sink.append(to.substr(from.find(escape), 1));
        i += 2;
        continue;
      }
      char32_t code = hex4(raw.substr(i + 2));
      i += 6;
      if (code >= 0xD800 && code < 0xE000) {
        const bool pairs = code < 0xDC00 && i + 6 <= raw.size() && raw[i] == '\\' && raw[i + 1] == 'u';
        const char32_t low = pairs ? hex4(raw.substr(i + 2)) : 0;
        if (low >= 0xDC00 && low < 0xE000) {
          code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          i += 6;
        } else {
          code = utf8::replacement;
        }
      }
      codePoint(code);
    } else if (static_cast<unsigned char>(c) < 0x80) {
      std::size_t end = i + 1;
      while (end < raw.size() && raw[end] != '\\' && static_cast<unsigned char>(raw[end]) < 0x80) ++end;
      sink.append(raw.substr(i, end - i));
      i = end;
    } else if (const std::size_t length = utf8::sequenceLength(raw.substr(i))) {
      sink.append(raw.substr(i, length));
      i += length;
    } else {
      codePoint(utf8::replacement);
      ++i;
    }
  }
}

struct StringSink {
  std::string& text;
  void append(std::string_view more) { text.append(more); }
};

// Holds a decoded key as long as it could still name a field.
struct KeySink {
  static constexpr std::size_t capacity = 4;  // the longest field name, "type"
  char text[capacity];
  std::size_t size = 0;
  bool tooLong = false;
  void append(std::string_view more) {
    if (tooLong || more.size() > capacity - size) {
      tooLong = true;
      return;
    }
    for (char c : more) text[size++] = c;
  }
  std::string_view view() const { return {text, size}; }
};

constexpr char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringCase(std::string_view key, std::string_view name) {
  if (key.size() != name.size()) return false;
  for (std::size_t i = 0; i < key.size(); ++i)
    if (lowerAscii(key[i]) != name[i]) return false;
  return true;
}

Field fieldNamed(std::string_view key) {
  constexpr std::pair<std::string_view, Field> fields[] = {
      {"id", Field::id}, {"type", Field::type}, {"dx", Field::dx}, {"dy", Field::dy}};
  for (const auto& [name, field] : fields)
    if (key == name) return field;
  for (const auto& [name, field] : fields)
    if (equalsIgnoringCase(key, name)) return field;
  return Field::none;
}

// The integer a JSON integer literal (checked already) denotes, if it fits.
std::optional<std::int32_t> int32Value(std::string_view literal) {
  const bool negative = literal.front() == '-';
  if (negative) literal.remove_prefix(1);
  constexpr std::size_t maximumDigits = 10;  // 2147483648 has 10 digits
  if (literal.size() > maximumDigits) return std::nullopt;
  std::int64_t value = 0;
  for (char c : literal) value = value * 10 + (c - '0');
  if (negative) value = -value;
  if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
    return std::nullopt;
  return static_cast<std::int32_t>(value);
}

const char* kindOf(char first) {
  switch (first) {
    case '{': return "an object";
    case '[': return "an array";
    case '"': return "a string";
    case 't':
    case 'f': return "a boolean";
    default: return "a number";
  }
}

class Decoder {
 public:
  Decoder(std::string_view body, request& into) : in_(body), out_(into) {}

  Error run() {
    skipSpace();
    Error fault;
    if (atEnd()) return syntaxFault("looking for beginning of value");
    if (peek() == '{') {
      fault = readRequestObject();
    } else if (peek() == 'n') {
      fault = scanLiteral("null");
    } else {
      noteWrongKind(Field::none, {}, kindOf(peek()), pos_);
      fault = skipValue(0);
    }
    if (fault) return fault;
    skipSpace();
    if (!atEnd()) return syntaxFault("after top-level value");
    return wrongKind_;
  }

 private:
  bool atEnd() const { return pos_ >= in_.size(); }
  char peek() const { return in_[pos_]; }
  void skipSpace() {
    while (pos_ < in_.size() && isSpace(in_[pos_])) ++pos_;
  }

  // The syntax fault at the current position: the byte found there and what
  // was being read (context, then detail), or the end of the input.
  Error syntaxFault(std::string_view context, std::string_view detail = {}) const {
    if (atEnd()) return Error::failure("unexpected end of input at offset ").appendDecimal(std::uint64_t{pos_});
    const auto byte = static_cast<unsigned char>(peek());
    Error fault;
    if (byte == '\'') {
      fault = Error::failure("invalid character '\\''");
    } else if (byte >= 0x20 && byte < 0x7F) {
      const char quoted[] = {'\'', static_cast<char>(byte), '\''};
      fault = Error::failure("invalid character ").append({quoted, 3});
    } else {
      constexpr std::string_view digits = "0123456789abcdef";
      const char hex[] = {'0', 'x', digits[byte >> 4], digits[byte & 0xF]};
      fault = Error::failure("invalid byte ").append({hex, 4});
    }
    fault.append(" ").append(context).append(detail).append(" at offset ");
    return fault.appendDecimal(std::uint64_t{pos_});
  }

  // Remembers the first value of the wrong kind; it is reported only if the
  // whole body turns out to be well-formed. key is empty for the top level.
  void noteWrongKind(Field field, std::string_view key, std::string_view found, std::size_t at) {
    if (wrongKind_) return;
    if (field == Field::none) {
      wrongKind_ = Error::failure("a request must be an object or null");
    } else {
      wrongKind_ = Error::failure("\"").append(key).append("\" must be ");
      if (field == Field::id || field == Field::type)
        wrongKind_.append("a string");
      else
        wrongKind_.append("an integer from ")
            .appendDecimal(std::int64_t{std::numeric_limits<std::int32_t>::min()})
            .append(" to ")
            .appendDecimal(std::int64_t{std::numeric_limits<std::int32_t>::max()});
    }
    wrongKind_.append(", not ").append(found).append(", at offset ").appendDecimal(std::uint64_t{at});
  }

  // Moves past the string whose opening quote is at the current position.
  // raw receives the bytes between the quotes; plain tells whether they are
  // already the string's text (no escapes, ASCII only).
  Error scanString(std::string_view& raw, bool& plain) {
    const std::size_t start = ++pos_;
    plain = true;
    for (;;) {
      while (pos_ < in_.size()) {
        const auto c = static_cast<unsigned char>(in_[pos_]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        if (c >= 0x80) plain = false;
        ++pos_;
      }
      if (atEnd() || peek() != '\\') break;
      plain = false;
      ++pos_;
      if (atEnd()) break;
      const char escape = peek();
      if (escape == 'u') {
        ++pos_;
        for (int digit = 0; digit < 4; ++digit, ++pos_)
          if (atEnd() || hexValue(peek()) < 0) return syntaxFault("in \\u hexadecimal character escape");
      } else if (std::string_view("\"\\/bfnrt").find(escape) != std::string_view::npos) {
        ++pos_;
      } else {
        return syntaxFault("in string escape code");
      }
    }
    if (atEnd() || peek() != '"') return syntaxFault("in string literal");
    raw = in_.substr(start, pos_ - start);
    ++pos_;
    return {};
  }

  Error skipString() {
    std::string_view raw;
    bool plain;
    return scanString(raw, plain);
  }

  // Moves past the number at the current position; integer tells whether it
  // has neither a fraction nor an exponent.
  Error scanNumber(bool& integer) {
    integer = true;
    if (peek() == '-') ++pos_;
    if (atEnd()) return syntaxFault("in numeric literal");
    if (peek() == '0') {
      ++pos_;
    } else if (isDigit(peek())) {
      skipDigits();
    } else {
      return syntaxFault("in numeric literal");
    }
    if (!atEnd() && peek() == '.') {
      integer = false;
      ++pos_;
      if (atEnd() || !isDigit(peek())) return syntaxFault("after decimal point in numeric literal");
      skipDigits();
    }
    if (!atEnd() && (peek() == 'e' || peek() == 'E')) {
      integer = false;
      ++pos_;
      if (!atEnd() && (peek() == '+' || peek() == '-')) ++pos_;
      if (atEnd() || !isDigit(peek())) return syntaxFault("in exponent of numeric literal");
      skipDigits();
    }
    return {};
  }

  void skipDigits() {
    while (pos_ < in_.size() && isDigit(in_[pos_])) ++pos_;
  }

  Error scanLiteral(std::string_view word) {
    ++pos_;  // the first letter chose the word
    for (std::size_t i = 1; i < word.size(); ++i, ++pos_) {
      if (atEnd() || peek() != word[i]) {
        char detail[32];  // "false (expecting 'x')" is the longest
        std::size_t size = 0;
        for (char c : word) detail[size++] = c;
        for (char c : std::string_view(" (expecting '")) detail[size++] = c;
        detail[size++] = word[i];
        detail[size++] = '\'';
        detail[size++] = ')';
        return syntaxFault("in literal ", {detail, size});
      }
    }
    return {};
  }

  Error skipScalar() {
    switch (peek()) {
      case '"': return skipString();
      case 't': return scanLiteral("true");
      case 'f': return scanLiteral("false");
      case 'n': return scanLiteral("null");
      default:
        if (peek() == '-' || isDigit(peek())) {
          bool integer;
          return scanNumber(integer);
        }
        return syntaxFault("looking for beginning of value");
    }
  }

  // Moves past an object key and the colon after it.
  Error skipKey() {
    if (atEnd() || peek() != '"') return syntaxFault("looking for beginning of object key string");
    if (Error fault = skipString()) return fault;
    skipSpace();
    if (atEnd() || peek() != ':') return syntaxFault("after object key");
    ++pos_;
    return {};
  }

  // Checks one value and moves past it, without recursion. base is the
  // nesting level of the container holding the value, 0 at the top.
  Error skipValue(std::size_t base) {
    std::size_t level = base;
    for (;;) {
      // A value starts here.
      skipSpace();
      if (atEnd()) return syntaxFault("looking for beginning of value");
      const char c = peek();
      if (c == '{' || c == '[') {
        if (level == maximumNestingDepth)
          return Error::failure("nesting deeper than ")
              .appendDecimal(std::uint64_t{maximumNestingDepth})
              .append(" levels at offset ")
              .appendDecimal(std::uint64_t{pos_});
        ++pos_;
        ++level;
        containerIsObject_[level] = c == '{';
        skipSpace();
        if (!atEnd() && peek() == (c == '{' ? '}' : ']')) {
          ++pos_;
          --level;
        } else if (c == '{') {
          if (Error fault = skipKey()) return fault;
          continue;
        } else {
          continue;
        }
      } else if (Error fault = skipScalar()) {
        return fault;
      }
      // A value has ended: close containers until one expects another value.
      for (;;) {
        if (level == base) return {};
        skipSpace();
        if (atEnd()) return syntaxFault("after value");
        const char next = peek();
        const bool object = containerIsObject_[level];
        if (next == ',') {
          ++pos_;
          if (object) {
            skipSpace();
            if (Error fault = skipKey()) return fault;
          }
          break;
        }
        if (next != (object ? '}' : ']'))
          return syntaxFault(object ? "after object key:value pair" : "after array element");
        ++pos_;
        --level;
      }
    }
  }

  // The top-level object, whose members fill the request.
  Error readRequestObject() {
    ++pos_;
    skipSpace();
    if (!atEnd() && peek() == '}') {
      ++pos_;
      return {};
    }
    for (;;) {
      if (atEnd() || peek() != '"') return syntaxFault("looking for beginning of object key string");
      std::string_view rawKey;
      bool plain;
      if (Error fault = scanString(rawKey, plain)) return fault;
      KeySink key;
      if (plain)
        key.append(rawKey);
      else
        unescape(rawKey, key);
      skipSpace();
      if (atEnd() || peek() != ':') return syntaxFault("after object key");
      ++pos_;
      skipSpace();
      const Field field = key.tooLong ? Field::none : fieldNamed(key.view());
      if (Error fault = readMember(field, key.view())) return fault;
      skipSpace();
      if (atEnd()) return syntaxFault("after object key:value pair");
      if (peek() == '}') {
        ++pos_;
        return {};
      }
      if (peek() != ',') return syntaxFault("after object key:value pair");
      ++pos_;
      skipSpace();
    }
  }

  Error readMember(Field field, std::string_view key) {
    if (field == Field::none) return skipValue(1);
    if (atEnd()) return syntaxFault("looking for beginning of value");
    const char first = peek();
    if (first == 'n') {
      if (field == Field::dx) out_.DX.reset();
      if (field == Field::dy) out_.DY.reset();
      return scanLiteral("null");
    }
    if (field == Field::id || field == Field::type) {
      if (first != '"') {
        noteWrongKind(field, key, kindOf(first), pos_);
        return skipValue(1);
      }
      std::string_view raw;
      bool plain;
      if (Error fault = scanString(raw, plain)) return fault;
      std::string& text = field == Field::id ? out_.ID : out_.Type;
      if (plain) {
        text.assign(raw);
      } else {
        text.clear();
        StringSink sink{text};
        unescape(raw, sink);
      }
      return {};
    }
    if (first != '-' && !isDigit(first)) {
      noteWrongKind(field, key, kindOf(first), pos_);
      return skipValue(1);
    }
    const std::size_t start = pos_;
    bool integer;
    if (Error fault = scanNumber(integer)) return fault;
    const std::string_view literal = in_.substr(start, pos_ - start);
    const auto value = integer ? int32Value(literal) : std::nullopt;
    if (!value) {
      constexpr std::size_t shown = 32;  // longer numbers are cut in the message
      char text[shown + 3];
      std::size_t size = std::min(literal.size(), shown);
      for (std::size_t i = 0; i < size; ++i) text[i] = literal[i];
      if (literal.size() > shown)
        for (int dot = 0; dot < 3; ++dot) text[size++] = '.';
      noteWrongKind(field, key, {text, size}, start);
      return {};
    }
    (field == Field::dx ? out_.DX : out_.DY) = *value;
    return {};
  }

  std::string_view in_;
  std::size_t pos_ = 0;
  request& out_;
  Error wrongKind_;
  std::bitset<maximumNestingDepth + 1> containerIsObject_;
};

}  // namespace

Error decodeRequest(std::string_view body, request& into) { return Decoder(body, into).run(); }

}  // namespace nudge
