#include "registration/command/shown-text.hpp"

#include <cstdio>

#include "base/utf8.hpp"

namespace nudge::registration {

namespace {

// Newlines and tabs lay out what is printed (the usage text has many lines)
// and move nothing but the cursor, forward: kept unless layout is false.
constexpr bool isControl(char32_t code, bool layout) {
  return (code < 0x20 && !(layout && (code == '\n' || code == '\t'))) || (code >= 0x7F && code < 0xA0);
}

void appendEscape(std::string& into, const char* form, unsigned value) {
  char escape[8];
  const int length = std::snprintf(escape, sizeof escape, form, value);
  into.append(escape, static_cast<std::size_t>(length));
}

}  // namespace

namespace {

std::string escaped(std::string_view text, bool layout) {
  std::string shown;
  shown.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = utf8::sequenceLength(text.substr(at));
    if (length == 0) {
      appendEscape(shown, "\\x%02X", static_cast<unsigned char>(text[at]));
      ++at;
      continue;
    }
    const char32_t code = utf8::decode(text.substr(at, length));
    if (!isControl(code, layout))
      shown.append(text.substr(at, length));
    else
      appendEscape(shown, code < 0x80 ? "\\x%02X" : "\\u%04X", static_cast<unsigned>(code));
    at += length;
  }
  return shown;
}

}  // namespace

std::string shownText(std::string_view text) { return escaped(text, true); }

std::string shownLine(std::string_view text) { return escaped(text, false) + "\n"; }

}  // namespace nudge::registration
