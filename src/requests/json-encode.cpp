#include "requests/json-encode.hpp"

#include <array>
#include <cassert>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "base/utf8.hpp"

namespace nudge {
namespace {

// The longest form one byte of text can take: "\u001f" for a control
// character, "\ufffd" for a byte of invalid UTF-8 (U+2028 and U+2029 take
// six bytes for three).
constexpr std::size_t maximumBytesPerTextByte = 6;

// The longest body with empty texts: every key, every integer at its widest.
constexpr std::string_view longestBodyWithoutTexts =
    R"({"id":"","ok":false,"error":"","sent":-9223372036854775808,"dx":-2147483648,"dy":-2147483648,)"
    R"("protocol":-9223372036854775808})";

// Copies bytes to out and returns the end of the copy. Most are a few bytes
// long.
char* put(char* out, std::string_view bytes) {
  for (char c : bytes) *out++ = c;
  return out;
}

// Copies a UTF-8 sequence of 2 to 4 bytes to out and returns the end of the
// copy: unrolled, as a general copy costs a call per character.
char* putCharacter(char* out, std::string_view character) {
  out[0] = character[0];
  out[1] = character[1];
  if (character.size() > 2) out[2] = character[2];
  if (character.size() > 3) out[3] = character[3];
  return out + character.size();
}

// How an ASCII byte is written inside a JSON string: itself, or its escape.
struct AsciiForm {
  char text[6];
  std::uint8_t size;
  std::string_view view() const { return {text, size}; }
};

constexpr auto asciiForms = [] {
  std::array<AsciiForm, 128> forms{};
  const auto set = [&](char c, std::string_view form) {
    auto& entry = forms[static_cast<unsigned char>(c)];
    form.copy(entry.text, form.size());
    entry.size = static_cast<std::uint8_t>(form.size());
  };
  constexpr std::string_view hex = "0123456789abcdef";
  for (std::size_t c = 0; c < 0x20; ++c) {
    const char escape[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
    set(static_cast<char>(c), {escape, sizeof escape});
  }
  for (char c = 0x20; c < 0x7F; ++c) set(c, {&c, 1});
  set('\x7F', "\x7F");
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
  return forms;
}();

// Writes text as the inside of a JSON string: escapes where JSON needs them
// and where a page embedding the text could misread it (<, >, &, U+2028,
// U+2029), well-formed UTF-8 as it is, and each byte that is not part of
// well-formed UTF-8 as \ufffd.
char* putText(char* out, std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (const auto byte = static_cast<unsigned char>(text[i]); byte < 0x80) {
      // Each byte of text has space for its longest form (see
      // maximumBytesPerTextByte): the whole form is copied, then counted.
      const AsciiForm& form = asciiForms[byte];
      std::memcpy(out, form.text, sizeof form.text);
      out += form.size;
      ++i;
      continue;
    }
    const std::size_t length = utf8::sequenceLength(text.substr(i));
    if (length == 0) {
      out = put(out, "\\ufffd");
      ++i;
      continue;
    }
    const std::string_view character = text.substr(i, length);
    if (character == "\u2028")
      out = put(out, "\\u2028");
    else if (character == "\u2029")
      out = put(out, "\\u2029");
    else
      out = putCharacter(out, character);
    i += length;
  }
  return out;
}

// Writes key and number, unless the number is 0.
char* putInteger(char* out, std::string_view key, std::int64_t number) {
  if (number == 0) return out;
  out = put(out, key);
  constexpr std::size_t widest = 20;  // -9223372036854775808
  return std::to_chars(out, out + widest, number).ptr;
}

}  // namespace

std::size_t encodedSizeBound(const response& value, std::string_view errorText) {
  const std::size_t textBytes = value.ID.size() + errorText.size();
  return longestBodyWithoutTexts.size() + maximumBytesPerTextByte * textBytes;
}

std::size_t encode(const response& value, std::string_view errorText, std::span<char> into) {
  assert(into.size() >= encodedSizeBound(value, errorText));
  char* out = into.data();
  out = put(out, "{");
  if (!value.ID.empty()) {
    out = put(out, "\"id\":\"");
    out = putText(out, value.ID);
    out = put(out, "\",");
  }
  out = put(out, value.ok() ? "\"ok\":true" : "\"ok\":false");
  if (value.Error) {
    out = put(out, ",\"error\":\"");
    out = putText(out, errorText);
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
  const ErrorText error = describe(value.Error);
  std::string body;
  body.resize_and_overwrite(encodedSizeBound(value, error.view()), [&](char* bytes, std::size_t capacity) {
    return encode(value, error.view(), {bytes, capacity});
  });
  return body;
}

}  // namespace nudge
