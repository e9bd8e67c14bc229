#include "requests/json-decode.hpp"

#include <array>
#include <bit>
#include <bitset>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "requests/faults.hpp"
#include "requests/utf8.hpp"

namespace nudge {
namespace {

enum class Field { none, id, type, dx, dy };

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether c stands for itself inside a string: printable ASCII other than
// the quote and the backslash.
bool isPlain(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 0x20 && byte < 0x80 && c != '"' && c != '\\';
}

// Where the plain part of a string ends: the index of the first byte from
// `from` on that is not plain (see isPlain), or text.size() when there is
// none. The portable form says what is computed; the other is the same
// done eight bytes at a time, since long texts are mostly plain runs.
std::size_t endOfPlainRunPortable(std::string_view text, std::size_t from) {
  while (from < text.size() && isPlain(text[from])) ++from;
  return from;
}

std::size_t endOfPlainRun(std::string_view text, std::size_t from) {
  using Word = std::uint64_t;
  if constexpr (std::endian::native != std::endian::little) return endOfPlainRunPortable(text, from);
  // Each term sets the high bit of the bytes it looks for: bytes equal to 0
  // (applied to the word xor a repeated byte: bytes equal to that byte),
  // bytes below 0x20, bytes with the high bit set. A term may also mark
  // bytes above its first true mark (a borrow runs upward), never below,
  // so the lowest marked byte (the first, in a little-endian load) is true.
  constexpr Word ones = 0x0101010101010101, highBits = ones * 0x80;
  const auto zeroBytes = [&](Word x) { return (x - ones) & ~x; };
  while (text.size() - from >= sizeof(Word)) {
    Word word;
    std::memcpy(&word, text.data() + from, sizeof word);
    const Word marks =
        (zeroBytes(word ^ (ones * '"')) | zeroBytes(word ^ (ones * '\\')) | ((word - ones * 0x20) & ~word) | word) &
        highBits;
    if (marks != 0) return from + static_cast<std::size_t>(std::countr_zero(marks)) / 8;
    from += sizeof(Word);
  }
  return endOfPlainRunPortable(text, from);
}

// The value of a hexadecimal digit, or -1 for any other byte.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The byte a two-character escape (a backslash, then c) stands for, or 0
// when there is no such escape; \u escapes are read apart. A table, so that
// a string of mixed escapes costs one lookup for each.
constexpr auto shortEscapes = [] {
  std::array<char, 128> bytes{};
  bytes['"'] = '"';
  bytes['\\'] = '\\';
  bytes['/'] = '/';
  bytes['b'] = '\b';
  bytes['f'] = '\f';
  bytes['n'] = '\n';
  bytes['r'] = '\r';
  bytes['t'] = '\t';
  return bytes;
}();
char shortEscape(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < shortEscapes.size() ? shortEscapes[byte] : 0;
}

// The field a key names: the request's keys, matched ignoring letter case
// (an exact match is one such match, and no two names differ only in case).
Field fieldNamed(std::string_view key) {
  static constexpr std::pair<std::string_view, Field> fields[] = {
      {"id", Field::id}, {"type", Field::type}, {"dx", Field::dx}, {"dy", Field::dy}};
  for (const auto& [name, field] : fields) {
    if (key.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < key.size(); ++i) same = same && lowerAscii(key[i]) == name[i];
    if (same) return field;
  }
  return Field::none;
}

// The kind of the value that starts with c (c starts some value, or else
// the body turns out not to be well-formed, and the kind is never shown).
JsonKind kindOf(char c) {
  if (c == '{') return JsonKind::object;
  if (c == '[') return JsonKind::array;
  if (c == '"') return JsonKind::string;
  if (c == 't' || c == 'f') return JsonKind::boolean;
  return JsonKind::number;
}

// The value of a well-formed integer literal, if it fits 32 bits.
std::optional<std::int32_t> int32Value(std::string_view literal) {
  std::int32_t value = 0;
  const auto [end, fault] = std::from_chars(literal.data(), literal.data() + literal.size(), value);
  if (fault != std::errc() || end != literal.data() + literal.size()) return std::nullopt;
  return value;
}

// Where readString puts a string's text. Each sink takes the text in
// pieces: runs of the body as they are, decoded escapes, replacements.

// Drops the text: the string is only checked.
struct DiscardText {
  void put(std::string_view) {}
};

// Keeps a key as long as it could name a field; longer keys name none.
struct KeyText {
  char bytes[maximumFaultKeyBytes];
  std::size_t size = 0;
  bool tooLong = false;
  void put(std::string_view piece) {
    if (piece.size() > sizeof bytes - size) {
      tooLong = true;
      return;
    }
    for (char c : piece) bytes[size++] = c;
  }
  std::string_view view() const { return {bytes, size}; }
};

// Keeps the text in a string. Pieces are gathered on the stack and appended
// a buffer at a time: a text made of escapes would otherwise be appended a
// character, and a call, at a time.
class KeepText {
 public:
  explicit KeepText(std::string& text) : text_(text) { text_.clear(); }
  ~KeepText() { text_.append(buffer_, size_); }
  void put(std::string_view piece) {
    if (piece.size() > sizeof buffer_ - size_) {
      text_.append(buffer_, size_);
      size_ = 0;
      if (piece.size() > sizeof buffer_) return static_cast<void>(text_.append(piece));
    }
    // Most pieces are a few bytes long.
    char* out = buffer_ + size_;
    for (char c : piece) *out++ = c;
    size_ = static_cast<std::size_t>(out - buffer_);
  }

 private:
  std::string& text_;
  char buffer_[256];
  std::size_t size_ = 0;
};

class BodyReader {
 public:
  BodyReader(std::string_view body, request& into) : in_(body), out_(into) {}

  // The whole body is checked before a value of the wrong kind is reported,
  // so that a syntax fault anywhere wins over it.
  Error read() {
    skipSpace();
    if (!atEnd() && peek() != '{' && peek() != 'n') noteWrongKind(at_, kindOf(peek()));
    if (readValue() && readEnd()) return wrongKind_;
    return fault_;
  }

 private:
  bool atEnd() const { return at_ == in_.size(); }
  char peek() const { return in_[at_]; }
  void skipSpace() {
    while (!atEnd() && isSpace(peek())) ++at_;
  }

  // Every read function below returns whether it succeeded; the one that
  // fails first keeps the fault in fault_, and the others pass the failure on.

  // Keeps the fault at the current position, met reading at `place`: the
  // body ends there, or holds a byte that cannot stand there (in a literal,
  // where the letter `expected` should). Returns false.
  bool syntaxFault(JsonPlace place, char expected = 0) {
    fault_ = atEnd() ? jsonCutOff(at_) : jsonSyntax(at_, place, peek(), expected);
    return false;
  }

  // Remembers the first value of the wrong kind, found at `at`: the value of
  // the member whose key was read last or, before any key, the top-level
  // value. `number` is the literal of a number.
  void noteWrongKind(std::size_t at, JsonKind found, std::string_view number = {}) {
    if (!wrongKind_) wrongKind_ = jsonWrongKind(at, key_.view(), found, number);
  }

  // Checks that nothing but white space follows the top-level value.
  bool readEnd() {
    skipSpace();
    return atEnd() || syntaxFault(JsonPlace::afterTopLevelValue);
  }

  // Reads the value at the current position and every value nested in it,
  // one at a time: the containers entered and not yet left are a stack of
  // bits (set for an object, clear for an array), not a recursion, so the
  // nesting limit bounds a bitset, not the machine's stack. The values of
  // the top-level object's members that name a field fill the request.
  bool readValue() {
    std::bitset<maximumNestingDepth> isObject;
    std::size_t depth = 0;
    Field field = Field::none;  // the field the next value fills
    for (;;) {
      // A value starts here.
      skipSpace();
      if (atEnd()) return syntaxFault(JsonPlace::beginningOfValue);
      const char first = peek();
      Field target = std::exchange(field, Field::none);
      if (target != Field::none && !takes(target, first)) {
        noteWrongKind(at_, kindOf(first));
        target = Field::none;  // the value is only checked
      }
      if (target != Field::none) {
        if (!readField(target)) return false;
      } else if (first == '{' || first == '[') {
        if (depth == maximumNestingDepth) {
          fault_ = jsonTooDeep(at_, maximumNestingDepth);
          return false;
        }
        isObject[depth++] = first == '{';
        ++at_;
        skipSpace();
        if (atEnd() || peek() != (first == '{' ? '}' : ']')) {
          // Not empty: its first value (after its first key) starts next.
          if (first == '{' && !readKey(depth, field)) return false;
          continue;
        }
        ++at_;
        --depth;
      } else if (!skipScalar()) {
        return false;
      }
      // A value has ended: leave the containers that end with it, up to one
      // that holds another value.
      for (;;) {
        if (depth == 0) return true;
        skipSpace();
        const bool object = isObject[depth - 1];
        if (!atEnd() && peek() == ',') {
          ++at_;
          if (object) {
            skipSpace();
            if (!readKey(depth, field)) return false;
          }
          break;
        }
        if (atEnd() || peek() != (object ? '}' : ']'))
          return syntaxFault(object ? JsonPlace::afterMember : JsonPlace::afterArrayElement);
        ++at_;
        --depth;
      }
    }
  }

  // Reads a key and the colon after it. A key of the top-level object (at
  // depth 1) is kept and sets the field its value fills.
  bool readKey(std::size_t depth, Field& field) {
    if (atEnd() || peek() != '"') return syntaxFault(JsonPlace::beginningOfKey);
    if (depth == 1) {
      KeyText key;
      if (!readString(key)) return false;
      field = key.tooLong ? Field::none : fieldNamed(key.view());
      if (field != Field::none) key_ = key;
    } else {
      DiscardText ignored;
      if (!readString(ignored)) return false;
    }
    skipSpace();
    if (atEnd() || peek() != ':') return syntaxFault(JsonPlace::afterKey);
    ++at_;
    return true;
  }

  // Whether a value that starts with `first` is of a kind the field takes:
  // a string for id and type, a number (an integer, as turns out later) for
  // dx and dy, null for any.
  static bool takes(Field field, char first) {
    if (first == 'n') return true;
    if (field == Field::id || field == Field::type) return first == '"';
    return first == '-' || isDigit(first);
  }

  // Reads a value that the field takes into the request. null leaves a text
  // as it was and makes an offset absent; a number that is not a 32-bit
  // integer is of the wrong kind.
  bool readField(Field field) {
    if (peek() == 'n') {
      if (field == Field::dx) out_.DX.reset();
      if (field == Field::dy) out_.DY.reset();
      return readLiteral("null", JsonPlace::literalNull);
    }
    if (field == Field::id || field == Field::type) {
      KeepText text(field == Field::id ? out_.ID : out_.Type);
      return readString(text);
    }
    const std::size_t start = at_;
    bool integer = false;
    if (!readNumber(integer)) return false;
    const std::string_view literal = in_.substr(start, at_ - start);
    const std::optional<std::int32_t> value = integer ? int32Value(literal) : std::nullopt;
    if (value)
      (field == Field::dx ? out_.DX : out_.DY) = *value;
    else
      noteWrongKind(start, JsonKind::number, literal);
    return true;
  }

  // Moves past a string, true, false, null or a number.
  bool skipScalar() {
    DiscardText ignored;
    bool integer = false;
    if (peek() == '"') return readString(ignored);
    if (peek() == 't') return readLiteral("true", JsonPlace::literalTrue);
    if (peek() == 'f') return readLiteral("false", JsonPlace::literalFalse);
    if (peek() == 'n') return readLiteral("null", JsonPlace::literalNull);
    if (peek() == '-' || isDigit(peek())) return readNumber(integer);
    return syntaxFault(JsonPlace::beginningOfValue);
  }

  bool readLiteral(std::string_view word, JsonPlace place) {
    for (char letter : word) {
      if (atEnd() || peek() != letter) return syntaxFault(place, letter);
      ++at_;
    }
    return true;
  }

  // Moves past a number; `integer` tells whether it has neither a fraction
  // nor an exponent.
  bool readNumber(bool& integer) {
    integer = true;
    if (peek() == '-') ++at_;
    if (!atEnd() && peek() == '0') {
      ++at_;
    } else {
      if (atEnd() || !isDigit(peek())) return syntaxFault(JsonPlace::numberLiteral);
      skipDigits();
    }
    if (!atEnd() && peek() == '.') {
      integer = false;
      ++at_;
      if (atEnd() || !isDigit(peek())) return syntaxFault(JsonPlace::afterDecimalPoint);
      skipDigits();
    }
    if (!atEnd() && (peek() == 'e' || peek() == 'E')) {
      integer = false;
      ++at_;
      if (!atEnd() && (peek() == '+' || peek() == '-')) ++at_;
      if (atEnd() || !isDigit(peek())) return syntaxFault(JsonPlace::exponent);
      skipDigits();
    }
    return true;
  }

  void skipDigits() {
    while (!atEnd() && isDigit(peek())) ++at_;
  }

  // Moves past the string whose opening quote is at the current position,
  // handing its text to sink: escapes decoded, a surrogate pair joined, an
  // unpaired surrogate and every byte that is not part of well-formed UTF-8
  // replaced by U+FFFD.
  template <class Sink>
  bool readString(Sink& sink) {
    ++at_;
    for (;;) {
      if (atEnd()) return syntaxFault(JsonPlace::stringLiteral);
      const auto c = static_cast<unsigned char>(peek());
      if (isPlain(peek())) {
        const std::size_t plainEnd = endOfPlainRun(in_, at_);
        sink.put(in_.substr(at_, plainEnd - at_));
        at_ = plainEnd;
      } else if (c == '"') {
        ++at_;
        return true;
      } else if (c == '\\') {
        if (!readEscape(sink)) return false;
      } else if (c < 0x20) {
        return syntaxFault(JsonPlace::stringLiteral);
      } else if (const std::size_t length = utf8::sequenceLength(in_.substr(at_)); length > 0) {
        sink.put(in_.substr(at_, length));
        at_ += length;
      } else {
        sink.put(utf8::replacementBytes);
        ++at_;
      }
    }
  }

  // Moves past the escape whose backslash is at the current position.
  template <class Sink>
  bool readEscape(Sink& sink) {
    ++at_;
    if (atEnd()) return syntaxFault(JsonPlace::stringEscape);
    if (peek() != 'u') {
      const char byte = shortEscape(peek());
      if (byte == 0) return syntaxFault(JsonPlace::stringEscape);
      ++at_;
      sink.put({&byte, 1});
      return true;
    }
    ++at_;
    const int unit = hex4(at_);
    if (unit < 0) {
      // Finds the digit that is missing or not a hexadecimal one.
      while (!atEnd() && hexValue(peek()) >= 0) ++at_;
      return syntaxFault(JsonPlace::unicodeEscape);
    }
    at_ += 4;
    auto code = static_cast<char32_t>(unit);
    if (code >= 0xD800 && code < 0xE000) {
      // A high surrogate joins a low one escaped right after it; any other
      // surrogate stands alone and is replaced. A faulty escape after it is
      // found when the string's loop comes to it.
      const int low = code < 0xDC00 && in_.substr(at_, 2) == "\\u" ? hex4(at_ + 2) : -1;
      if (low >= 0xDC00 && low < 0xE000) {
        code = 0x10000 + ((code - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00);
        at_ += 6;
      } else {
        code = utf8::replacement;
      }
    }
    char encoded[4];
    sink.put({encoded, utf8::encode(code, encoded)});
    return true;
  }

  // The value of the four hexadecimal digits at `at`, or -1 when there are
  // not four such digits there.
  int hex4(std::size_t at) const {
    if (in_.size() - at < 4) return -1;
    int value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      const int digit = hexValue(in_[at + i]);
      if (digit < 0) return -1;
      value = value << 4 | digit;
    }
    return value;
  }

  std::string_view in_;
  std::size_t at_ = 0;
  request& out_;
  KeyText key_;      // the last key of the top-level object that named a field
  Error fault_;      // the syntax fault that stopped the reading
  Error wrongKind_;  // the first value of the wrong kind
};

}  // namespace

Error decodeRequest(std::string_view body, request& into) { return BodyReader(body, into).read(); }

}  // namespace nudge
