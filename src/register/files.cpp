#include "register/files.hpp"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

namespace nudge::registration {

std::filesystem::path pathFromUtf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

Journal::~Journal() {
  for (auto step = steps_.rbegin(); step != steps_.rend(); ++step) (*step)();
}

namespace {

std::unexpected<std::string> failure(std::string_view what, const std::filesystem::path& path, std::error_code code) {
  return std::unexpected(std::string(what) + " " + utf8(path) + ": " + code.message());
}

}  // namespace

Outcome createFolders(const std::filesystem::path& folder, Journal& journal) {
  std::vector<std::filesystem::path> missing;
  std::error_code code;
  for (std::filesystem::path at = folder; !at.empty(); at = at.parent_path()) {
    if (std::filesystem::exists(at, code)) break;
    missing.push_back(at);
    if (at == at.parent_path()) break;
  }
  for (auto at = missing.rbegin(); at != missing.rend(); ++at) {
    if (!std::filesystem::create_directory(*at, code) && code) return failure("cannot create folder", *at, code);
    journal.onUndo([made = *at] {
      std::error_code ignored;
      std::filesystem::remove(made, ignored);
    });
  }
  if (!std::filesystem::is_directory(folder, code))
    return std::unexpected("cannot use " + utf8(folder) + " as a folder: something else is there");
  return {};
}

std::expected<std::optional<std::string>, std::string> readFile(const std::filesystem::path& file) {
  std::error_code code;
  if (!std::filesystem::exists(file, code)) {
    if (code && code != std::errc::no_such_file_or_directory) return failure("cannot look at", file, code);
    return std::nullopt;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected("cannot read " + utf8(file));
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return std::unexpected("cannot read " + utf8(file));
  return text;
}

namespace {

Outcome replaceContent(const std::filesystem::path& file, std::string_view text) {
  errno = 0;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (out) out.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (out) out.close();
  if (!out) return failure("cannot write", file, std::error_code(errno, std::generic_category()));
  return {};
}

}  // namespace

Outcome writeFile(const std::filesystem::path& file, std::string_view text, Journal& journal) {
  auto before = readFile(file);
  if (!before) return std::unexpected(before.error());
  // The undo step goes in first: a write that fails part-way is undone too.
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
  std::error_code code;
  if (!std::filesystem::remove(file, code) && code) return failure("cannot remove", file, code);
  return {};
}

void removeEmptyFolders(const std::filesystem::path& from, const std::filesystem::path& keep) {
  std::error_code code;
  for (std::filesystem::path at = from; !at.empty() && at != keep && at != at.parent_path(); at = at.parent_path()) {
    if (!std::filesystem::is_empty(at, code) || code) return;
    if (!std::filesystem::remove(at, code)) return;
  }
}

}  // namespace nudge::registration
