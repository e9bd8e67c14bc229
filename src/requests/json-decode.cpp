#include "requests/json-decode.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <bitset>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "base/utf8.hpp"
#include "requests/faults.hpp"

namespace nudge {
namespace {

enum class Field { none, id, type, dx, dy };

bool isSpace(char c) { return c <= ' ' && (c == ' ' || c == '\t' || c == '\n' || c == '\r'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether c stands for itself inside a string: printable ASCII other than
// the quote and the backslash.
bool isPlain(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 0x20 && byte < 0x80 && c != '"' && c != '\\';
}

// Where the plain part of a string ends: the first byte from `from` on that
// is not plain (see isPlain), or `end` when there is none. The portable form
// says what is computed; the other does the same eight bytes at a time,
// which makes a long plain string three times as fast to read.
const char* endOfPlainRunPortable(const char* from, const char* end) {
  while (from < end && isPlain(*from)) ++from;
  return from;
}

const char* endOfPlainRun(const char* from, const char* end) {
  using Word = std::uint64_t;
  if constexpr (std::endian::native != std::endian::little) return endOfPlainRunPortable(from, end);
  // Each term sets the high bit of the bytes it looks for: bytes equal to 0
  // (applied to the word xor a repeated byte: bytes equal to that byte),
  // bytes below 0x20, bytes with the high bit set. A term may also mark
  // bytes above its first true mark (a borrow runs upward), never below,
  // so the lowest marked byte (the first, in a little-endian load) is true.
  constexpr Word ones = 0x0101010101010101, highBits = ones * 0x80;
  const auto zeroBytes = [&](Word x) { return (x - ones) & ~x; };
  while (end - from >= static_cast<std::ptrdiff_t>(sizeof(Word))) {
    Word word;
    std::memcpy(&word, from, sizeof word);
    const Word marks =
        (zeroBytes(word ^ (ones * '"')) | zeroBytes(word ^ (ones * '\\')) | ((word - ones * 0x20) & ~word) | word) &
        highBits;
    if (marks != 0) return from + std::countr_zero(marks) / 8;
    from += sizeof(Word);
  }
  return endOfPlainRunPortable(from, end);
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
  if (key.size() != 2 && key.size() != 4) return Field::none;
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
  char bytes[maximumFaultKeyBytes] = {};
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

// Keeps the text in a string, written in place: the string grows twofold
// when a piece does not fit, and is cut to the text's size at the end.
class KeepText {
 public:
  explicit KeepText(std::string& text) : text_(text) { resize(text_.capacity(), 0); }
  ~KeepText() { text_.resize(size()); }
  void put(std::string_view piece) {
    if (piece.size() > static_cast<std::size_t>(end_ - out_))
      resize(std::max(2 * text_.size(), size() + piece.size()), size());
    std::memcpy(out_, piece.data(), piece.size());
    out_ += piece.size();
  }

 private:
  std::size_t size() const { return static_cast<std::size_t>(out_ - text_.data()); }
  // Makes the string `bytes` long, of which the first `kept` are the text.
  void resize(std::size_t bytes, std::size_t kept) {
    text_.resize(bytes);
    out_ = text_.data() + kept;
    end_ = text_.data() + bytes;
  }

  std::string& text_;
  char* out_ = nullptr;  // where the next piece goes
  char* end_ = nullptr;
};

class BodyReader {
 public:
  BodyReader(std::string_view body, request& into)
      : begin_(body.data()), end_(body.data() + body.size()), at_(begin_), out_(into) {}

  // The whole body is checked before a value of the wrong kind is reported,
  // so that a syntax fault anywhere wins over it.
  Error read() {
    skipSpace();
    if (!atEnd() && peek() != '{' && peek() != 'n') noteWrongKind(offset(), kindOf(peek()));
    if (readValue() && readEnd()) return wrongKind_;
    return fault_;
  }

 private:
  bool atEnd() const { return at_ == end_; }
  char peek() const { return *at_; }
  std::size_t offset() const { return static_cast<std::size_t>(at_ - begin_); }
  std::size_t left() const { return static_cast<std::size_t>(end_ - at_); }
  void skipSpace() {
    while (!atEnd() && isSpace(peek())) ++at_;
  }

  // Every read function below returns whether it succeeded; the one that
  // fails first keeps the fault in fault_, and the others pass the failure on.

  // Keeps the fault at the current position, met reading at `place`: the
  // body ends there, or holds a byte that cannot stand there (in a literal,
  // where the letter `expected` should). Returns false.
  bool syntaxFault(JsonPlace place, char expected = 0) {
    fault_ = atEnd() ? jsonCutOff(offset()) : jsonSyntax(offset(), place, peek(), expected);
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

  // Where readValue stands between two of its steps.
  enum class Next {
    value,       // a value starts here, after white space
    afterValue,  // a value has ended: a comma, a container's end or, at the top, nothing follows
    done,        // the top-level value has ended
    failed,      // fault_ holds why
  };

  // Reads the value at the current position and every value nested in it,
  // one step at a time. The containers entered and not yet left are a stack
  // of bits (set for an object, clear for an array), not a recursion, so the
  // nesting limit bounds a bitset, not the machine's stack. The values of the
  // top-level object's members that name a field fill the request.
  bool readValue() {
    Next next = Next::value;
    for (;;) {
      switch (next) {
        case Next::value:
          next = startValue();
          break;
        case Next::afterValue:
          next = continueOrLeaveContainer();
          break;
        case Next::done:
          return true;
        case Next::failed:
          return false;
      }
    }
  }

  // Reads a scalar, or enters a container. A value of a kind its field does
  // not take is only checked.
  Next startValue() {
    skipSpace();
    if (atEnd()) return failAt(JsonPlace::beginningOfValue);
    const char first = peek();
    Field target = std::exchange(field_, Field::none);
    if (target != Field::none && !takes(target, first)) {
      noteWrongKind(offset(), kindOf(first));
      target = Field::none;
    }
    if (target != Field::none) return readField(target) ? Next::afterValue : Next::failed;
    if (first == '{' || first == '[') return enterContainer();
    return skipScalar(first) ? Next::afterValue : Next::failed;
  }

  // Enters the object or array that starts here: its first value is next
  // (in an object, after its first key), or, when it is empty, its end.
  Next enterContainer() {
    if (depth_ == maximumNestingDepth) {
      fault_ = jsonTooDeep(offset(), maximumNestingDepth);
      return Next::failed;
    }
    const bool object = peek() == '{';
    isObject_[depth_++] = object;
    ++at_;
    skipSpace();
    if (!atEnd() && peek() == closing(object)) {
      ++at_;
      --depth_;
      return Next::afterValue;
    }
    if (object && !readKey()) return Next::failed;
    return Next::value;
  }

  // After a value: a comma leads to the next value of the innermost
  // container (in an object, after its key); the container's end is the end
  // of a value of the one around it.
  Next continueOrLeaveContainer() {
    if (depth_ == 0) return Next::done;
    skipSpace();
    const bool object = isObject_[depth_ - 1];
    if (!atEnd() && peek() == ',') {
      ++at_;
      if (object) {
        skipSpace();
        if (!readKey()) return Next::failed;
      }
      return Next::value;
    }
    if (atEnd() || peek() != closing(object))
      return failAt(object ? JsonPlace::afterMember : JsonPlace::afterArrayElement);
    ++at_;
    --depth_;
    return Next::afterValue;
  }

  static char closing(bool object) { return object ? '}' : ']'; }

  Next failAt(JsonPlace place) {
    syntaxFault(place);
    return Next::failed;
  }

  // Reads a key and the colon after it. A key of the top-level object is
  // kept and sets the field its value fills.
  bool readKey() {
    if (atEnd() || peek() != '"') return syntaxFault(JsonPlace::beginningOfKey);
    // Most keys are a few plain bytes: read in place, a byte at a time.
    const char* end = at_ + 1;
    while (end < end_ && isPlain(*end)) ++end;
    if (end < end_ && *end == '"') {
      if (depth_ == 1) nameField({at_ + 1, end});
      at_ = end + 1;
    } else if (!readKeyText()) {
      return false;
    }
    skipSpace();
    if (atEnd() || peek() != ':') return syntaxFault(JsonPlace::afterKey);
    ++at_;
    return true;
  }

  // Reads a key that holds an escape or a byte that is not plain ASCII.
  bool readKeyText() {
    if (depth_ != 1) {
      DiscardText ignored;
      return readString(ignored);
    }
    KeyText key;
    if (!readString(key)) return false;
    if (!key.tooLong) nameField(key.view());
    return true;
  }

  // Sets the field the value of a top-level key fills, and keeps the key
  // when it names one.
  void nameField(std::string_view key) {
    field_ = fieldNamed(key);
    if (field_ != Field::none) {
      key_ = KeyText{};
      key_.put(key);
    }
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
    const char* start = at_;
    bool integer = false;
    if (!readNumber(integer)) return false;
    const std::string_view literal(start, at_);
    const std::optional<std::int32_t> value = integer ? int32Value(literal) : std::nullopt;
    if (value)
      (field == Field::dx ? out_.DX : out_.DY) = *value;
    else
      noteWrongKind(static_cast<std::size_t>(start - begin_), JsonKind::number, literal);
    return true;
  }

  // Moves past a string, true, false, null or a number, which starts with `first`.
  bool skipScalar(char first) {
    DiscardText ignored;
    bool integer = false;
    switch (first) {
      case '"':
        return readString(ignored);
      case 't':
        return readLiteral("true", JsonPlace::literalTrue);
      case 'f':
        return readLiteral("false", JsonPlace::literalFalse);
      case 'n':
        return readLiteral("null", JsonPlace::literalNull);
      case '-':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        return readNumber(integer);
      default:
        return syntaxFault(JsonPlace::beginningOfValue);
    }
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
        const char* plainEnd = endOfPlainRun(at_, end_);
        sink.put({at_, plainEnd});
        at_ = plainEnd;
      } else if (c == '"') {
        ++at_;
        return true;
      } else if (c == '\\') {
        if (!readEscape(sink)) return false;
      } else if (c < 0x20) {
        return syntaxFault(JsonPlace::stringLiteral);
      } else if (const std::size_t length = utf8::sequenceLength({at_, end_}); length > 0) {
        sink.put({at_, length});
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
      while (!atEnd() && utf8::hexDigitValue(peek()) >= 0) ++at_;
      return syntaxFault(JsonPlace::unicodeEscape);
    }
    at_ += 4;
    auto code = static_cast<char32_t>(unit);
    if (code >= 0xD800 && code < 0xE000) {
      // A high surrogate joins a low one escaped right after it; any other
      // surrogate stands alone and is replaced. A faulty escape after it is
      // found when the string's loop comes to it.
      const int low = code < 0xDC00 && left() >= 2 && at_[0] == '\\' && at_[1] == 'u' ? hex4(at_ + 2) : -1;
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

  // The UTF-16 unit that the four hexadecimal digits at `at` spell, or -1
  // when there are not four such digits there.
  int hex4(const char* at) const { return utf8::hex4({at, static_cast<std::size_t>(end_ - at)}); }

  const char* const begin_;
  const char* const end_;
  const char* at_;  // the next byte to read
  request& out_;
  std::bitset<maximumNestingDepth> isObject_;  // the containers entered and not yet left
  std::size_t depth_ = 0;                      // how many there are
  Field field_ = Field::none;                  // the field the next value fills
  KeyText key_;                                // the last key of the top-level object that named a field
  Error fault_;                                // the syntax fault that stopped the reading
  Error wrongKind_;                            // the first value of the wrong kind
};

}  // namespace

Error decodeRequest(std::string_view body, request& into) { return BodyReader(body, into).read(); }

}  // namespace nudge
