#pragma once

// Paths as UTF-8 text: how they travel on the command line, in manifests and
// in messages.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace nudge::registration {

// None of these throws: on Windows, bytes that are not UTF-8 and UTF-16
// surrogates that stand alone become U+FFFD (elsewhere a path's bytes are
// kept as they are).
std::filesystem::path pathFromUtf8(std::string_view text);
std::string utf8(const std::filesystem::path& path);
// The path's text when it is exactly some UTF-8 text, which is what a
// manifest or the registry can name; nothing when it holds bytes that are
// not UTF-8 or, on Windows, a lone surrogate.
std::optional<std::string> exactUtf8(const std::filesystem::path& path);

// path made absolute against the current folder, or why it cannot be (the
// current folder may be gone).
std::expected<std::filesystem::path, std::string> absolutePath(const std::filesystem::path& path);

}  // namespace nudge::registration
