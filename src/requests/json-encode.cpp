#include "requests/json-encode.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "requests/utf8.hpp"

namespace nudge {
namespace {

// Writes into a buffer as long as the output fits in it, and counts all of
// it; with no buffer it only counts.
class Output {
 public:
  explicit Output(std::span<char> into) : into_(into) {}
  void put(std::string_view bytes) {
    if (!bytes.empty() && size_ + bytes.size() <= into_.size())
      std::memcpy(into_.data() + size_, bytes.data(), bytes.size());
    size_ += bytes.size();
  }
  void put(char byte) { put(std::string_view(&byte, 1)); }
  void putInteger(std::int64_t value) {
    char digits[24];
    put({digits, static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, value).ptr - digits)});
  }
  std::size_t size() const { return size_; }

 private:
  std::span<char> into_;
  std::size_t size_ = 0;
};

// How each ASCII byte is written inside a string: its escape, or nothing
// when it stands for itself.
struct AsciiEscapes {
  char text[128][6]{};
  unsigned char size[128]{};
};

constexpr AsciiEscapes asciiEscapes = [] {
  AsciiEscapes escapes;
  const auto set = [&](unsigned char c, std::string_view form) {
    std::copy(form.begin(), form.end(), escapes.text[c]);
    escapes.size[c] = static_cast<unsigned char>(form.size());
  };
  constexpr std::string_view hex = "0123456789abcdef";
  for (unsigned char c = 0; c < 0x20; ++c) {
    const char form[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
    set(c, {form, sizeof form});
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
  return escapes;
}();

// Whether a byte can go out as it is: ASCII with no escape.
constexpr bool standsForItself(unsigned char byte) { return byte < 0x80 && asciiEscapes.size[byte] == 0; }

void escapeInto(std::string_view text, Output& out) {
  std::size_t i = 0;
  while (i < text.size()) {
    // Runs of bytes that stand for themselves go out in one piece.
    std::size_t end = i;
    while (end < text.size() && standsForItself(static_cast<unsigned char>(text[end]))) ++end;
    out.put(text.substr(i, end - i));
    i = end;
    if (i == text.size()) break;
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      out.put({asciiEscapes.text[byte], asciiEscapes.size[byte]});
      ++i;
    } else if (const std::size_t length = utf8::sequenceLength(text.substr(i))) {
      const char32_t code = utf8::decode(text.substr(i, length));
      if (code == 0x2028 || code == 0x2029)
        out.put(code == 0x2028 ? "\\u2028" : "\\u2029");
      else
        out.put(text.substr(i, length));
      i += length;
    } else {
      out.put("\\ufffd");
      ++i;
    }
  }
}

void encodeInto(const response& value, Output& out) {
  out.put('{');
  if (!value.ID.empty()) {
    out.put("\"id\":\"");
    escapeInto(value.ID, out);
    out.put("\",");
  }
  out.put(value.OK ? "\"ok\":true" : "\"ok\":false");
  if (const auto error = value.Error.text(); !error.empty()) {
    out.put(",\"error\":\"");
    escapeInto(error, out);
    out.put('"');
  }
  const auto integer = [&](std::string_view key, std::int64_t number) {
    if (number == 0) return;
    out.put(key);
    out.putInteger(number);
  };
  integer(",\"sent\":", value.Sent);
  integer(",\"dx\":", value.DX);
  integer(",\"dy\":", value.DY);
  integer(",\"protocol\":", value.Protocol);
  out.put('}');
}

}  // namespace

std::size_t encodeIfFits(const response& value, std::span<char> room) {
  Output out(room);
  encodeInto(value, out);
  return out.size();
}

std::size_t encodedSize(const response& value) { return encodeIfFits(value, {}); }

void encode(const response& value, std::span<char> into) { encodeIfFits(value, into); }

std::string encodeResponse(const response& value) {
  std::string body(encodedSize(value), '\0');
  encode(value, body);
  return body;
}

}  // namespace nudge
