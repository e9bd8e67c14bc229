#include "requests/json-decode.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>

#include "requests/byte-words.hpp"
#include "requests/utf8.hpp"

namespace nudge {
namespace {

enum class Field { none, id, type, dx, dy };

constexpr bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The value of a hexadecimal digit, or -1 for any other byte.
constexpr auto hexValues = [] {
  std::array<std::int8_t, 256> values{};
  for (int c = 0; c < 256; ++c)
    values[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c >= '0' && c <= '9'   ? c - '0'
                                                                   : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                                   : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                                                          : -1);
  return values;
}();
constexpr int hexValue(char c) { return hexValues[static_cast<unsigned char>(c)]; }

using namespace words;

// The end of the run of bytes that may stand inside a JSON string as they
// are, from `from` on: the index of the first quote, backslash or control
// character, or text.size() when there is none. Whole words while they fit,
// then single bytes.
std::size_t endOfStringRun(std::string_view text, std::size_t from) {
  const auto ends = [](char c) { return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20; };
  // Runs are often empty (one escape follows another): try a byte first.
  if (from < text.size() && ends(text[from])) return from;
  for (; from + sizeof(Word) <= text.size(); from += sizeof(Word)) {
    const Word word = load(text.data() + from);
    if (const Word found = bytesEqual(word, '"') | bytesEqual(word, '\\') | controlBytes(word))
      return from + firstMarked(found);
  }
  while (from < text.size() && !ends(text[from])) ++from;
  return from;
}

// Marks the bytes that end a run of ASCII standing for itself in a JSON
// string: a quote, a backslash, a control character or a non-ASCII byte.
constexpr Word plainRunEnds(Word word) {
  return bytesEqual(word, '"') | bytesEqual(word, '\\') | controlBytes(word) | nonAsciiBytes(word);
}

// The byte a two-character escape (backslash, then c) stands for, or 0 when
// c does not make one ('u' makes a longer one). A table, not a switch: the
// escapes of a string follow no pattern a branch predictor could learn.
constexpr auto shortEscapes = [] {
  std::array<char, 256> bytes{};
  constexpr std::string_view from = "\"\\/bfnrt", to = "\"\\/\b\f\n\r\t";
  for (std::size_t i = 0; i < from.size(); ++i) bytes[static_cast<unsigned char>(from[i])] = to[i];
  return bytes;
}();
constexpr char shortEscape(char c) { return shortEscapes[static_cast<unsigned char>(c)]; }

// The value of the four hex digits at digits, or -1 when they are not four
// hex digits. All four are looked up before any is tested: a digit's value
// is never negative, so one test of all of them at once finds a bad one.
int hex4(const char* digits) {
  const int first = hexValue(digits[0]), second = hexValue(digits[1]), third = hexValue(digits[2]),
            fourth = hexValue(digits[3]);
  if ((first | second | third | fourth) < 0) return -1;
  return first << 12 | second << 8 | third << 4 | fourth;
}

// Where readString writes a string's text: a range it fills up to limit,
// then hands back to its sink for a fresh one.
struct Room {
  char* out;
  char* limit;
};

// readString asks for a fresh room when less than this is left: room for
// the longest character (4 bytes) or a word of a plain run.
constexpr std::size_t stepBytes = sizeof(Word);

// Gathers a string's text on the stack in pieces, then appends each piece
// to the text: a string made of many escapes is not appended one character
// at a time, and a short one goes to the text in a single append.
class StringSink {
 public:
  explicit StringSink(std::string& text) : text_(text) {}
  Room room() { return {buffer_, buffer_ + sizeof buffer_}; }
  // Keeps what is written up to out and starts a fresh room. The first
  // time, the text reserves this room's size plus all the input has left,
  // more than the rest of the text can take unless invalid bytes grow into
  // U+FFFD: a long text is allocated once, not at every doubling.
  Room flush(char* out, std::size_t inputLeft) {
    if (text_.empty()) text_.reserve(sizeof buffer_ + inputLeft);
    end(out);
    return room();
  }
  // Keeps what is written up to out; the text is complete.
  void end(char* out) { text_.append(buffer_, static_cast<std::size_t>(out - buffer_)); }

 private:
  std::string& text_;
  char buffer_[256];
};

// Holds a decoded key as long as it could still name a field: any key that
// outgrows its buffer names none.
struct KeySink {
  char text[2 * stepBytes];
  std::size_t size = 0;
  bool tooLong = false;
  Room room() { return {text, text + sizeof text}; }
  Room flush(char*, std::size_t) {
    tooLong = true;
    return room();
  }
  void end(char* out) { size = static_cast<std::size_t>(out - text); }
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
  static constexpr std::pair<std::string_view, Field> fields[] = {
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
    case '{':
      return "an object";
    case '[':
      return "an array";
    case '"':
      return "a string";
    case 't':
    case 'f':
      return "a boolean";
    default:
      return "a number";
  }
}

class Decoder {
 public:
  Decoder(std::string_view body, request& into) : in_(body), out_(into) {}

  Error run() {
    skipSpace();
    if (atEnd()) return syntaxFault("looking for beginning of value");
    if (Error fault = readTopLevelValue()) return fault;
    skipSpace();
    if (!atEnd()) return syntaxFault("after top-level value");
    if (wrongKind_) return wrongKind_;
    return {};  // without copying the unused text buffer
  }

 private:
  Error readTopLevelValue() {
    if (peek() == '{') return readRequestObject();
    if (peek() == 'n') return scanLiteral("null");
    noteWrongKind(Field::none, {}, kindOf(peek()), pos_);
    return skipValue(0);
  }

  bool atEnd() const { return pos_ >= in_.size(); }
  char peek() const { return in_[pos_]; }
  void skipSpace() {
    while (pos_ < in_.size() && isSpace(in_[pos_])) ++pos_;
  }

  // The syntax fault at the current position: the byte found there and what
  // was being read (context, then detail), or the end of the input. This
  // and the other fault paths are marked cold, so that the compiler keeps
  // them out of line and the reading loops stay small.
  [[gnu::cold]] Error syntaxFault(std::string_view context, std::string_view detail = {}) const {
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
  [[gnu::cold]] void noteWrongKind(Field field, std::string_view key, std::string_view found, std::size_t at) {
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

  // Checks the string whose opening quote is at the current position and
  // moves past it; its text is not needed.
  Error skipString() {
    ++pos_;
    for (;;) {
      pos_ = endOfStringRun(in_, pos_);
      if (atEnd() || peek() != '\\') break;
      ++pos_;
      if (atEnd()) break;
      const char escape = peek();
      if (escape == 'u') {
        ++pos_;
        if (Error fault = checkHex4()) return fault;
      } else if (shortEscape(escape) != 0) {
        ++pos_;
      } else {
        return syntaxFault("in string escape code");
      }
    }
    if (atEnd() || peek() != '"') return syntaxFault("in string literal");
    ++pos_;
    return {};
  }

  // Moves past the string whose opening quote is at the current position,
  // checking it as skipString does and writing its text to sink on the way:
  // escapes decoded, a valid surrogate pair joined, an unpaired surrogate
  // and every byte that is not part of valid UTF-8 replaced by U+FFFD. After
  // a fault the sink holds part of the text.
  //
  // The position lives in a local pointer while the string is read: the
  // text is written through char pointers, which could alias the members.
  template <class Sink>
  Error readString(Sink& sink) {
    const char* const begin = in_.data();
    const char* const end = begin + in_.size();
    const char* in = begin + pos_ + 1;
    Room room = sink.room();
    if (const auto rest = end - in; rest > 0 && in_.size() >= sizeof(Word)) {
      // The first word goes to the room as it is, up to its first byte
      // that is not plain ASCII: for most strings, the closing quote. Near
      // the end of the input the word is the input's last one, shifted so
      // that it starts here, with zero bytes (control characters) after.
      const Word word = rest >= static_cast<std::ptrdiff_t>(sizeof(Word))
                            ? load(in)
                            : load(end - sizeof(Word)) >> (8 * (sizeof(Word) - static_cast<std::size_t>(rest)));
      const std::size_t plain = storePlainPrefix(word, plainRunEnds(word), room.out);
      room.out += plain;
      in += plain;
    }
    const auto stop = [&](const char* at) {
      pos_ = static_cast<std::size_t>(at - begin);
      sink.end(room.out);
    };
    for (;;) {
      if (room.limit - room.out < static_cast<std::ptrdiff_t>(stepBytes))
        room = sink.flush(room.out, static_cast<std::size_t>(end - in));
      if (in == end) {
        stop(in);
        return syntaxFault("in string literal");
      }
      const auto c = static_cast<unsigned char>(*in);
      if (c == '\\') {
        if (end - in < 2) {
          stop(in + 1);
          return syntaxFault("in string literal");
        }
        if (const char escaped = shortEscape(in[1]); escaped != 0) {
          *room.out++ = escaped;
          in += 2;
          continue;
        }
        if (in[1] != 'u') {
          stop(in + 1);
          return syntaxFault("in string escape code");
        }
        const int value = end - in >= 6 ? hex4(in + 2) : -1;
        if (value < 0) {
          stop(in + 2);
          return checkHex4();  // finds the bad digit
        }
        in += 6;
        auto code = static_cast<char32_t>(value);
        if (code >= 0xD800 && code < 0xE000) {
          // A high surrogate joins a low one in a \u escape right after it;
          // anything else leaves it unpaired (and a bad escape is found when
          // the loop comes to it).
          const bool pairs = code < 0xDC00 && end - in >= 6 && in[0] == '\\' && in[1] == 'u';
          const int low = pairs ? hex4(in + 2) : -1;
          if (low >= 0xDC00 && low < 0xE000) {
            code = 0x10000 + ((code - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00);
            in += 6;
          } else {
            code = utf8::replacement;
          }
        }
        char encoded[4] = {};
        const std::size_t length = utf8::encode(code, encoded);
        std::memcpy(room.out, encoded, sizeof encoded);
        room.out += length;
      } else if (c == '"') {
        stop(in + 1);
        return {};
      } else if (c < 0x20) {
        stop(in);
        return syntaxFault("in string literal");
      } else if (c < 0x80) {
        // A run of ASCII that stands for itself, a word at a time while
        // whole words fit both the input and the room.
        *room.out++ = static_cast<char>(c);
        ++in;
        while (end - in >= static_cast<std::ptrdiff_t>(sizeof(Word)) &&
               room.limit - room.out >= static_cast<std::ptrdiff_t>(sizeof(Word))) {
          const Word word = load(in);
          const std::size_t plain = storePlainPrefix(word, plainRunEnds(word), room.out);
          in += plain;
          room.out += plain;
          if (plain < sizeof word) break;
        }
      } else {
        const auto rest = static_cast<std::size_t>(end - in);
        // A branch per length, so that the next position does not wait
        // for the table lookups behind the length.
        switch (utf8::sequenceLength({in, rest})) {
          case 2:
            utf8::copySequence<2>(in, room.out);
            break;
          case 3:
            utf8::copySequence<3>(in, room.out);
            break;
          case 4:
            utf8::copySequence<4>(in, room.out);
            break;
          default: {  // a byte that starts no character
            constexpr char replacement[] = "\xEF\xBF\xBD";
            std::memcpy(room.out, replacement, 3);
            room.out += 3;
            ++in;
          }
        }
      }
    }
  }

  // Moves past the four hex digits of a \u escape.
  [[gnu::cold]] Error checkHex4() {
    for (int digit = 0; digit < 4; ++digit, ++pos_)
      if (atEnd() || hexValue(peek()) < 0) return syntaxFault("in \\u hexadecimal character escape");
    return {};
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
      case '"':
        return skipString();
      case 't':
        return scanLiteral("true");
      case 'f':
        return scanLiteral("false");
      case 'n':
        return scanLiteral("null");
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
        setContainerIsObject(level, c == '{');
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
        const bool object = containerIsObject(level);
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
      KeySink key;
      if (Error fault = readString(key)) return fault;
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
      std::string& text = field == Field::id ? out_.ID : out_.Type;
      text.clear();
      StringSink sink(text);
      return readString(sink);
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
  // One bit per open container of skipValue, set when the container opens
  // (and read only after that), so the words need no clearing up front.
  Word containerKinds_[maximumNestingDepth / 64 + 1];
  void setContainerIsObject(std::size_t level, bool object) {
    const Word bit = Word{1} << (level % 64);
    containerKinds_[level / 64] = object ? containerKinds_[level / 64] | bit : containerKinds_[level / 64] & ~bit;
  }
  bool containerIsObject(std::size_t level) const { return containerKinds_[level / 64] >> (level % 64) & 1; }
};

}  // namespace

Error decodeRequest(std::string_view body, request& into) { return Decoder(body, into).run(); }

}  // namespace nudge
