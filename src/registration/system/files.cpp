#include "registration/system/files.hpp"

#include <random>
#include <system_error>

#include "base/error.hpp"
#include "base/system-error.hpp"
#include "base/utf8.hpp"

namespace nudge::registration {

namespace {

namespace text = ::nudge::utf8;

// Random letters in a temporary file's name: 36^12 names, which no one
// guesses ahead.
constexpr std::size_t temporaryLetters = 12;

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
      at += length == 0 ? 1 : length;
      if (code >= 0x10000) {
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
    result.exact = text::isValid(native);
  } else {
    for (std::size_t at = 0; at < native.size(); ++at) {
      auto code = static_cast<char32_t>(native[at]);
      if (isHighSurrogate(code) && at + 1 < native.size() && isLowSurrogate(static_cast<char32_t>(native[at + 1]))) {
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

std::unexpected<std::string> failure(std::string_view what, const std::filesystem::path& path, std::string_view why) {
  return std::unexpected(std::string(what) + " " + utf8(path) + ": " + std::string(why));
}

std::unexpected<std::string> failure(std::string_view what, const std::filesystem::path& path, std::error_code code) {
  return failure(what, path, code.message());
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
  return absolute.lexically_normal();
}

std::filesystem::path temporaryName(const std::filesystem::path& file) {
  static constexpr std::string_view letters = "abcdefghijklmnopqrstuvwxyz0123456789";
  static std::random_device source;
  std::uniform_int_distribution<std::size_t> pick(0, letters.size() - 1);
  std::string suffix = ".";
  for (std::size_t count = 0; count < temporaryLetters; ++count) suffix += letters[pick(source)];
  std::filesystem::path name = file;
  name += suffix;
  return name;
}

std::string systemText(std::uint32_t code) {
  ErrorText message;
  appendSystemText(code, message);
  return std::string(message.view());
}

Journal::~Journal() {
  for (auto step = steps_.rbegin(); step != steps_.rend(); ++step) (*step)();
}

Outcome createFolders(const std::filesystem::path& folder, Journal& journal) {
  std::vector<std::filesystem::path> missing;
  for (std::filesystem::path at = folder; !at.empty(); at = at.parent_path()) {
    std::error_code code;
    const bool found = std::filesystem::exists(at, code);
    if (code) return failure("cannot look at", at, code);
    if (found) {
      Outcome trusted = missing.empty() ? Outcome{} : trustedPath(at);
      if (!trusted) return failure("refusing to write or remove a manifest in", folder, trusted.error());
      break;
    }
    missing.push_back(at);
    if (at == at.parent_path()) break;
  }
  for (auto at = missing.rbegin(); at != missing.rend(); ++at) {
    const auto made = makeFolder(*at);
    if (!made) return std::unexpected(made.error());
    if (!*made) continue;  // it is there after all (made meanwhile, or named another way): not ours to remove
    journal.onUndo([made = *at] {
      std::error_code ignored;
      std::filesystem::remove(made, ignored);
    });
  }
  std::error_code code;
  if (!std::filesystem::is_directory(folder, code))
    return std::unexpected("cannot use " + utf8(folder) + " as a folder: something else is there");
  return {};
}

std::expected<std::optional<std::string>, std::string> readFile(const std::filesystem::path& file) {
  return readRegularFile(file, maximumManifestBytes);
}

namespace {

// The new content goes to a file beside the old one first, which then takes
// the old one's place in one step.
Outcome replaceContent(const std::filesystem::path& file, std::string_view text) {
  auto temporary = writeTemporaryFile(file, text);
  if (!temporary) return std::unexpected(temporary.error());
  Outcome done = moveOver(*temporary, file);
  if (!done) {
    std::error_code ignored;
    std::filesystem::remove(*temporary, ignored);
  }
  return done;
}

}  // namespace

Outcome writeFile(const std::filesystem::path& file, std::string_view text, Journal& journal) {
  if (Outcome own = ownFolder(file.parent_path()); !own) return own;
  auto before = readFile(file);
  if (!before) return std::unexpected(before.error());
  journal.onUndo([file, before = std::move(*before)] {
    if (before) {
      static_cast<void>(replaceContent(file, *before));
    } else {
      std::error_code ignored;
      std::filesystem::remove(file, ignored);
    }
  });
  return replaceContent(file, text);
}

Outcome removeFile(const std::filesystem::path& file) {
  if (Outcome own = ownFolder(file.parent_path()); !own) return own;
  std::error_code code;
  if (!std::filesystem::remove(file, code) && code) return failure("cannot remove", file, code);
  return {};
}

namespace {

// True when folder is below keep, and not keep itself however either is spelt.
bool isBelow(const std::filesystem::path& folder, const std::filesystem::path& keep) {
  const std::filesystem::path relative = folder.lexically_normal().lexically_relative(keep.lexically_normal());
  return !relative.empty() && relative != "." && *relative.begin() != "..";
}

}  // namespace

void removeEmptyFolders(const std::filesystem::path& from, const std::filesystem::path& keep) {
  std::error_code code;
  for (std::filesystem::path at = from; isBelow(at, keep); at = at.parent_path()) {
    if (!std::filesystem::is_empty(at, code) || code) return;
    if (!std::filesystem::remove(at, code)) return;
  }
}

}  // namespace nudge::registration
