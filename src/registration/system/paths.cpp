/*
 * Converts between UTF-8 text and the platform's native path text, and makes paths absolute. Two
 * templates do the work, choosing by the size of a path unit: bytes are copied, wider units are
 * transcoded as UTF-16. One conversion back to UTF-8 serves both public forms: utf8 takes the text
 * even when something was replaced, exactUtf8 gives it up then.
 */
#include "registration/system/paths.hpp"

#include <system_error>

#include "base/utf8.hpp"

namespace nudge::registration {

namespace {

namespace text = ::nudge::utf8;

constexpr bool isSurrogate(char32_t unit) { return unit >= 0xD800 && unit < 0xE000; }
constexpr bool isHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit < 0xDC00; }
constexpr bool isLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit < 0xE000; }

// A path's native text, in bytes (POSIX) or UTF-16 units (Windows).
template <typename Unit>
std::basic_string<Unit> nativeText(std::string_view utf8Text) {
  if constexpr (sizeof(Unit) == 1) {
    return {utf8Text.begin(), utf8Text.end()};
  } else {
    std::basic_string<Unit> units;
    for (std::size_t at = 0; at < utf8Text.size();) {
      const std::size_t length = text::sequenceLength(utf8Text.substr(at));
      char32_t code = length == 0 ? text::replacement : text::decode(utf8Text.substr(at, length));
      // A malformed sequence has length 0 and uses up one byte, so the loop always moves on and
      // decoding resumes at the next byte.
      at += length == 0 ? 1 : length;
      if (code >= 0x10000) {
        // Above U+FFFF a code takes two units: U+1F600 less 0x10000 is 0xF600, whose upper bits
        // give 0xD83D and whose lower ten give 0xDE00.
        code -= 0x10000;
        units += static_cast<Unit>(0xD800 + (code >> 10));
        code = 0xDC00 + (code & 0x3FF);
      }
      units += static_cast<Unit>(code);
    }
    return units;
  }
}

struct Utf8Text {
  std::string text;
  bool exact = true;  // nothing had to be replaced
};

template <typename Unit>
Utf8Text fromNative(const std::basic_string<Unit>& native) {
  Utf8Text result;
  if constexpr (sizeof(Unit) == 1) {
    result.text = native;
    // The bytes are kept even when they are not UTF-8; only the flag tells.
    result.exact = text::isValid(native);
  } else {
    for (std::size_t at = 0; at < native.size(); ++at) {
      auto code = static_cast<char32_t>(native[at]);
      if (isHighSurrogate(code) && at + 1 < native.size() && isLowSurrogate(static_cast<char32_t>(native[at + 1]))) {
        // Joins a pair and steps over its second half: 0xD83D and 0xDE00 give 0x10000 + 0xF400 +
        // 0x200, which is U+1F600.
        code = 0x10000 + ((code - 0xD800) << 10) + (static_cast<char32_t>(native[++at]) - 0xDC00);
      } else if (isSurrogate(code)) {
        code = text::replacement;
        result.exact = false;
      }
      char encoded[4];
      result.text.append(encoded, text::encode(code, encoded));
    }
  }
  return result;
}

std::unexpected<std::string> failure(std::string_view what, const std::filesystem::path& path, std::error_code code) {
  return std::unexpected(std::string(what) + " " + utf8(path) + ": " + code.message());
}

}  // namespace

std::filesystem::path pathFromUtf8(std::string_view text) {
  return std::filesystem::path(nativeText<std::filesystem::path::value_type>(text));
}

std::string utf8(const std::filesystem::path& path) { return fromNative(path.native()).text; }

std::optional<std::string> exactUtf8(const std::filesystem::path& path) {
  Utf8Text converted = fromNative(path.native());
  if (!converted.exact) return std::nullopt;
  return std::move(converted.text);
}

std::expected<std::filesystem::path, std::string> absolutePath(const std::filesystem::path& path) {
  std::error_code code;
  std::filesystem::path absolute = std::filesystem::absolute(path, code);
  if (code) return failure("cannot make an absolute path of", path, code);
  // Resolves . and .. by text alone, without looking at the disk or following links.
  return absolute.lexically_normal();
}

}  // namespace nudge::registration
