#include "requests/json-encode.hpp"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "requests/byte-words.hpp"
#include "requests/utf8.hpp"

namespace nudge {
namespace {

using namespace words;

// The longest form one byte of text can take: "\u001f" for a control
// character, "\ufffd" for a byte of invalid UTF-8 (U+2028 and U+2029 take
// six bytes for three).
constexpr std::size_t maximumBytesPerTextByte = 6;

// The longest body with empty texts: every key, every integer at its widest.
constexpr std::string_view longestFrame =
    R"({"id":"","ok":false,"error":"","sent":-9223372036854775808,"dx":-2147483648,"dy":-2147483648,)"
    R"("protocol":-9223372036854775808})";

// Escapes and characters are copied as whole words of this many bytes, so
// the writer may run this far past what it has written.
constexpr std::size_t copySlack = 8;

// How each byte is written inside a string: its own form (itself, or its
// escape) for ASCII, padded to a word; size 0 for a byte of UTF-8 beyond
// ASCII, which is checked as part of its sequence.
struct ByteForm {
  char text[copySlack];
  std::uint8_t size;
};

constexpr auto byteForms = [] {
  struct Table {
    ByteForm form[256];
  } table{};
  const auto set = [&](unsigned char c, std::string_view form) {
    std::copy(form.begin(), form.end(), table.form[c].text);
    table.form[c].size = static_cast<std::uint8_t>(form.size());
  };
  constexpr std::string_view hex = "0123456789abcdef";
  for (unsigned c = 0; c < 0x80; ++c) {
    if (c < 0x20) {
      const char form[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
      set(static_cast<unsigned char>(c), {form, sizeof form});
    } else {
      const char itself = static_cast<char>(c);
      set(static_cast<unsigned char>(c), {&itself, 1});
    }
  }
  set('\b', "\\b");
  set('\f', "\\f");
  set('\n', "\\n");
  set('\r', "\\r");
  set('\t', "\\t");
  set('"', "\\\"");
  set('\\', "\\\\");
  set('<', "\\u003c");
  set('>', "\\u003e");
  set('&', "\\u0026");
  return table;
}();

// Marks the bytes that do not stand for themselves: escaped ASCII and every
// byte beyond ASCII.
constexpr Word bytesNeedingCare(Word word) {
  return controlBytes(word) | bytesEqual(word, '"') | bytesEqual(word, '\\') | bytesEqual(word, '<') |
         bytesEqual(word, '>') | bytesEqual(word, '&') | nonAsciiBytes(word);
}

char* put(char* out, std::string_view bytes) {
  std::memcpy(out, bytes.data(), bytes.size());
  return out + bytes.size();
}

// Copies the run of bytes that stand for themselves starting at in, a word
// at a time while whole words remain, and moves both pointers past it.
void copyPlainRun(const char*& in, const char* end, char*& out) {
  while (end - in >= static_cast<std::ptrdiff_t>(sizeof(Word))) {
    const Word word = load(in);
    const std::size_t plain = storePlainPrefix(word, bytesNeedingCare(word), out);
    in += plain;
    out += plain;
    if (plain < sizeof word) return;
  }
}

// Writes text as the inside of a JSON string: escapes where JSON needs them
// and where a page embedding the text could misread it (<, >, &, U+2028,
// U+2029), valid UTF-8 as it is, and each byte of invalid UTF-8 as \ufffd.
char* escapeInto(std::string_view text, char* out) {
  const char* in = text.data();
  const char* const end = in + text.size();
  while (in < end) {
    // One byte at a time first: in text full of escapes, runs are short.
    const auto byte = static_cast<unsigned char>(*in);
    if (const ByteForm& form = byteForms.form[byte]; form.size != 0) {
      std::memcpy(out, form.text, sizeof form.text);
      out += form.size;
      ++in;
      if (form.size == 1) copyPlainRun(in, end, out);
      continue;
    }
    const auto rest = static_cast<std::size_t>(end - in);
    switch (utf8::sequenceLength({in, rest})) {
      case 2:
        utf8::copySequence<2>(in, out);
        break;
      case 3:
        if (byte == 0xE2 && in[1] == '\x80' && (in[2] == '\xA8' || in[2] == '\xA9')) {
          out = put(out, in[2] == '\xA8' ? "\\u2028" : "\\u2029");
          in += 3;
        } else {
          utf8::copySequence<3>(in, out);
        }
        break;
      case 4:
        utf8::copySequence<4>(in, out);
        break;
      default:
        out = put(out, "\\ufffd");
        ++in;
    }
  }
  return out;
}

char* putInteger(char* out, std::string_view key, std::int64_t number) {
  if (number == 0) return out;
  out = put(out, key);
  constexpr std::size_t widest = 20;  // -9223372036854775808
  return std::to_chars(out, out + widest, number).ptr;
}

}  // namespace

std::size_t encodedSizeBound(const response& value) {
  return longestFrame.size() + copySlack + maximumBytesPerTextByte * (value.ID.size() + value.Error.text().size());
}

std::size_t encode(const response& value, std::span<char> into) {
  assert(into.size() >= encodedSizeBound(value));
  char* out = into.data();
  out = put(out, "{");
  if (!value.ID.empty()) {
    out = put(out, "\"id\":\"");
    out = escapeInto(value.ID, out);
    out = put(out, "\",");
  }
  out = put(out, value.OK ? "\"ok\":true" : "\"ok\":false");
  if (const auto error = value.Error.text(); !error.empty()) {
    out = put(out, ",\"error\":\"");
    out = escapeInto(error, out);
    out = put(out, "\"");
  }
  out = putInteger(out, ",\"sent\":", value.Sent);
  out = putInteger(out, ",\"dx\":", value.DX);
  out = putInteger(out, ",\"dy\":", value.DY);
  out = putInteger(out, ",\"protocol\":", value.Protocol);
  out = put(out, "}");
  return static_cast<std::size_t>(out - into.data());
}

std::string encodeResponse(const response& value) {
  std::string body;
  body.resize_and_overwrite(encodedSizeBound(value), [&](char* bytes, std::size_t room) {
    return encode(value, {bytes, room});
  });
  return body;
}

}  // namespace nudge
