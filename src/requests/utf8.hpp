#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace nudge::utf8 {

// The code point that stands for anything that is not valid text.
inline constexpr char32_t replacement = 0xFFFD;

// What a lead byte allows: the length of its sequence (1 for ASCII, 0 for a
// byte that starts none) and the range of the second byte, which rules out
// overlong forms, surrogates and code points above U+10FFFF. Later bytes
// are any continuation byte.
struct LeadByte {
  std::uint8_t length;
  std::uint8_t secondLow;
  std::uint8_t secondHigh;
};

inline constexpr auto leadBytes = [] {
  struct Table {
    LeadByte entry[256];
  } table{};
  for (unsigned lead = 0; lead < 256; ++lead) {
    LeadByte& entry = table.entry[lead];
    entry = {0, 0x80, 0xBF};
    if (lead < 0x80)
      entry.length = 1;
    else if (lead >= 0xC2 && lead < 0xE0)
      entry.length = 2;
    else if (lead >= 0xE0 && lead < 0xF0)
      entry.length = 3;
    else if (lead >= 0xF0 && lead < 0xF5)
      entry.length = 4;
    if (lead == 0xE0) entry.secondLow = 0xA0;
    if (lead == 0xED) entry.secondHigh = 0x9F;
    if (lead == 0xF0) entry.secondLow = 0x90;
    if (lead == 0xF4) entry.secondHigh = 0x8F;
  }
  return table;
}();

// The length of the well-formed UTF-8 sequence at the start of text (1 to 4),
// or 0 when its first byte does not start one: a stray continuation byte, an
// overlong form, a surrogate, a code point above U+10FFFF or a cut-off
// sequence. Such bytes are replaced one by one, each by one U+FFFD.
//
// One branch on the lead byte's length, then checks fixed for that length:
// where a caller branches on the result too, the compiler joins the two.
constexpr std::size_t sequenceLength(std::string_view text) noexcept {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const LeadByte lead = leadBytes.entry[byte(0)];
  const auto secondFits = [&] { return byte(1) >= lead.secondLow && byte(1) <= lead.secondHigh; };
  const auto continues = [&](std::size_t i) { return (byte(i) & 0xC0) == 0x80; };
  switch (lead.length) {
    case 1:
      return 1;
    case 2:
      return text.size() >= 2 && secondFits() ? 2 : 0;
    case 3:
      return text.size() >= 3 && secondFits() && continues(2) ? 3 : 0;
    case 4:
      return text.size() >= 4 && secondFits() && continues(2) && continues(3) ? 4 : 0;
    default:
      return 0;
  }
}

// Copies a sequence of Length bytes and moves both pointers past it. A
// branch per length lets the next position be known without waiting for
// the lookups that found the length.
template <std::size_t Length>
void copySequence(const char*& in, char*& out) noexcept {
  std::memcpy(out, in, Length);
  in += Length;
  out += Length;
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
