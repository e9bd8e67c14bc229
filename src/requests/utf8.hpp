#pragma once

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

}  // namespace nudge::utf8
