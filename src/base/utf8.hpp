#pragma once

// UTF-8 text: checking, encoding, and the hexadecimal digits of a JSON \u
// escape, for every JSON reader and writer of the project.

#include <cstddef>
#include <string_view>

namespace nudge::utf8 {

// The code point that stands for anything that is not valid text, and its
// UTF-8 form.
inline constexpr char32_t replacement = 0xFFFD;
inline constexpr std::string_view replacementBytes = "\xEF\xBF\xBD";

// The length of the well-formed UTF-8 sequence at the start of text (1 to
// 4), or 0 when its first byte starts none: a stray continuation byte, an
// overlong form, a surrogate, a code point above U+10FFFF or a cut-off
// sequence. Callers replace such a byte by one U+FFFD and go on with the
// next, so a broken sequence costs one U+FFFD per byte.
constexpr std::size_t sequenceLength(std::string_view text) noexcept {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) length = 2;
  if (lead >= 0xE0 && lead <= 0xEF) length = 3;
  if (lead >= 0xF0 && lead <= 0xF4) length = 4;
  if (length == 0 || text.size() < length) return 0;
  // The second byte's range rules out overlong forms (after E0 and F0),
  // surrogates (after ED) and code points above U+10FFFF (after F4).
  const unsigned char low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
  const unsigned char high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
  if (byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if ((byte(i) & 0xC0) != 0x80) return 0;
  return length;
}

// The code point of a well-formed sequence, of the length sequenceLength gives.
constexpr char32_t decode(std::string_view sequence) noexcept {
  const auto byte = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(sequence[i])); };
  switch (sequence.size()) {
    case 1:
      return byte(0);
    case 2:
      return (byte(0) & 0x1F) << 6 | (byte(1) & 0x3F);
    case 3:
      return (byte(0) & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F);
    default:
      return (byte(0) & 0x07) << 18 | (byte(1) & 0x3F) << 12 | (byte(2) & 0x3F) << 6 | (byte(3) & 0x3F);
  }
}

// True when all of text is well-formed UTF-8.
constexpr bool isValid(std::string_view text) noexcept {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = sequenceLength(text.substr(at));
    if (length == 0) return false;
    at += length;
  }
  return true;
}

// Writes the UTF-8 form of a code point (not a surrogate) and returns its length.
constexpr std::size_t encode(char32_t code, char (&into)[4]) noexcept {
  const auto put = [&](std::size_t i, char32_t bits) { into[i] = static_cast<char>(bits); };
  if (code < 0x80) {
    put(0, code);
    return 1;
  }
  if (code < 0x800) {
    put(0, 0xC0 | code >> 6);
    put(1, 0x80 | (code & 0x3F));
    return 2;
  }
  if (code < 0x10000) {
    put(0, 0xE0 | code >> 12);
    put(1, 0x80 | (code >> 6 & 0x3F));
    put(2, 0x80 | (code & 0x3F));
    return 3;
  }
  put(0, 0xF0 | code >> 18);
  put(1, 0x80 | (code >> 12 & 0x3F));
  put(2, 0x80 | (code >> 6 & 0x3F));
  put(3, 0x80 | (code & 0x3F));
  return 4;
}

// The value of a hexadecimal digit, or -1 for any other byte.
constexpr int hexDigitValue(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The UTF-16 unit that the four hexadecimal digits at the start of text
// spell (those of a \u escape), or -1 when text does not start with four.
constexpr int hex4(std::string_view text) noexcept {
  if (text.size() < 4) return -1;
  int value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const int digit = hexDigitValue(text[i]);
    if (digit < 0) return -1;
    value = value << 4 | digit;
  }
  return value;
}

}  // namespace nudge::utf8
