#pragma once

// Checks shared by the fuzz targets. They re-derive what the host must do by
// their own means (an independent UTF-8 reading, a strict reader of response
// bodies) and abort on the first violation, so the fuzzer and the corpus
// replayer both stop on it.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace nudge::fuzz {

[[noreturn]] inline void violated(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "invariant violated: %s", what);
  if (!detail.empty()) std::fprintf(stderr, " [%.*s]", static_cast<int>(detail.size()), detail.data());
  std::fputc('\n', stderr);
  std::abort();
}

inline void check(bool holds, const char* what, std::string_view detail = {}) {
  if (!holds) violated(what, detail);
}

// The length of the well-formed UTF-8 sequence at text[at], or 0. Decodes
// first and judges the code point after, unlike the host's table of lead
// and continuation ranges, so the two readings check each other.
inline std::size_t wellFormedAt(std::string_view text, std::size_t at, char32_t* code = nullptr) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  std::size_t length = 0;
  char32_t value = 0;
  if (byte(0) < 0x80) {
    length = 1;
    value = byte(0);
  } else if ((byte(0) & 0xE0) == 0xC0) {
    length = 2;
    value = byte(0) & 0x1Fu;
  } else if ((byte(0) & 0xF0) == 0xE0) {
    length = 3;
    value = byte(0) & 0x0Fu;
  } else if ((byte(0) & 0xF8) == 0xF0) {
    length = 4;
    value = byte(0) & 0x07u;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    value = value << 6 | (byte(i) & 0x3Fu);
  }
  constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < smallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  if (code) *code = value;
  return length;
}

inline bool isWellFormed(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = wellFormedAt(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

// The text with every byte that is not part of well-formed UTF-8 replaced by
// one U+FFFD; also counts the replacements.
inline std::string replaceInvalid(std::string_view text, std::size_t* replaced = nullptr) {
  std::string out;
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (const std::size_t length = wellFormedAt(text, i)) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      out.append("\xEF\xBF\xBD");
      ++count;
      ++i;
    }
  }
  if (replaced) *replaced = count;
  return out;
}

// A response body as read back by readResponse.
struct ParsedResponse {
  std::optional<std::string> id;
  bool ok = false;
  std::optional<std::string> error;
  std::optional<std::int64_t> sent, dx, dy, protocol;
  std::size_t escapedReplacements = 0;  // \ufffd escapes seen in texts
};

// Reads a response body strictly: one compact object, nothing before or
// after it; keys from the known set, each at most once and in field order;
// "ok" present; texts non-empty, integers non-zero (empty and 0 are left
// out); texts in the writer's canonical form (only the escapes it uses, no
// raw byte it must escape, well-formed UTF-8). Aborts on any deviation.
class ResponseReader {
 public:
  explicit ResponseReader(std::string_view body) : body_(body) {}

  ParsedResponse read() {
    ParsedResponse parsed;
    expect('{');
    static constexpr std::string_view keys[] = {"id", "ok", "error", "sent", "dx", "dy", "protocol"};
    std::size_t next = 0;  // keys before this index may no longer appear
    bool sawOk = false;
    bool first = true;
    while (peek() != '}') {
      if (!first) expect(',');
      first = false;
      const std::string key = text();
      std::size_t index = next;
      while (index < std::size(keys) && keys[index] != key) ++index;
      check(index < std::size(keys), "response key unknown, repeated or out of order", body_);
      next = index + 1;
      expect(':');
      switch (index) {
        case 0:
          parsed.id = nonEmptyText();
          break;
        case 1:
          parsed.ok = boolean();
          sawOk = true;
          break;
        case 2:
          parsed.error = nonEmptyText();
          break;
        case 3:
          parsed.sent = nonZeroInteger();
          break;
        case 4:
          parsed.dx = nonZeroInteger();
          break;
        case 5:
          parsed.dy = nonZeroInteger();
          break;
        default:
          parsed.protocol = nonZeroInteger();
          break;
      }
    }
    expect('}');
    check(at_ == body_.size(), "bytes after the response object", body_);
    check(sawOk, "response without \"ok\"", body_);
    parsed.escapedReplacements = replacements_;
    return parsed;
  }

 private:
  char peek() {
    check(at_ < body_.size(), "response body cut off", body_);
    return body_[at_];
  }
  void expect(char c) {
    check(peek() == c, "unexpected byte in response", body_);
    ++at_;
  }

  bool boolean() {
    for (std::string_view word : {"true", "false"})
      if (body_.substr(at_, word.size()) == word) {
        at_ += word.size();
        return word == "true";
      }
    violated("\"ok\" is not a boolean", body_);
  }

  std::int64_t nonZeroInteger() {
    const bool negative = peek() == '-';
    if (negative) ++at_;
    const std::size_t start = at_;
    std::uint64_t magnitude = 0;
    while (at_ < body_.size() && body_[at_] >= '0' && body_[at_] <= '9') {
      check(magnitude <= (UINT64_MAX - 9) / 10, "integer out of range", body_);
      magnitude = magnitude * 10 + static_cast<std::uint64_t>(body_[at_++] - '0');
    }
    check(at_ > start, "integer without digits", body_);
    check(body_[start] != '0', "integer that is 0 or has a leading zero", body_);
    check(magnitude <= (negative ? std::uint64_t{1} << 63 : INT64_MAX), "integer out of range", body_);
    return negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
  }

  std::string nonEmptyText() {
    std::string value = text();
    check(!value.empty(), "empty text written out", body_);
    return value;
  }

  std::string text() {
    expect('"');
    std::string value;
    for (;;) {
      const auto c = static_cast<unsigned char>(peek());
      if (c == '"') break;
      if (c == '\\') {
        escape(value);
        continue;
      }
      char32_t code = 0;
      const std::size_t length = wellFormedAt(body_, at_, &code);
      check(length > 0, "raw bytes that are not UTF-8 in a text", body_);
      check(code >= 0x20 && code != '<' && code != '>' && code != '&' && code != 0x2028 && code != 0x2029,
            "a character written raw that must be escaped", body_);
      value.append(body_.substr(at_, length));
      at_ += length;
    }
    ++at_;
    return value;
  }

  void escape(std::string& value) {
    ++at_;
    const char kind = peek();
    ++at_;
    constexpr std::string_view shortForms = "\"\\bfnrt", meanings = "\"\\\b\f\n\r\t";
    if (const std::size_t which = shortForms.find(kind); which != std::string_view::npos) {
      value.push_back(meanings[which]);
      return;
    }
    check(kind == 'u', "escape the writer never uses", body_);
    check(at_ + 4 <= body_.size(), "cut-off \\u escape", body_);
    const std::string_view digits = body_.substr(at_, 4);
    at_ += 4;
    unsigned code = 0;
    for (char d : digits) {
      const bool lowerHex = (d >= '0' && d <= '9') || (d >= 'a' && d <= 'f');
      check(lowerHex, "\\u escape not in lowercase hexadecimal", body_);
      code = code << 4 | static_cast<unsigned>(d <= '9' ? d - '0' : d - 'a' + 10);
    }
    const bool shortFormExists = code == '\b' || code == '\f' || code == '\n' || code == '\r' || code == '\t';
    if (code < 0x20) {
      check(!shortFormExists, "\\u escape where a short escape exists", body_);
      value.push_back(static_cast<char>(code));
    } else if (code == '<' || code == '>' || code == '&') {
      value.push_back(static_cast<char>(code));
    } else if (code == 0x2028 || code == 0x2029 || code == 0xFFFD) {
      value.append(code == 0x2028 ? "\xE2\x80\xA8" : code == 0x2029 ? "\xE2\x80\xA9" : "\xEF\xBF\xBD");
      if (code == 0xFFFD) ++replacements_;
    } else {
      violated("\\u escape of a character the writer puts raw", body_);
    }
  }

  std::string_view body_;
  std::size_t at_ = 0;
  std::size_t replacements_ = 0;
};

inline ParsedResponse readResponse(std::string_view body) { return ResponseReader(body).read(); }

}  // namespace nudge::fuzz
