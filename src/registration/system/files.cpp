/*
 * Makes folders and writes, reads and removes manifests on top of the platform's own primitives,
 * so that a registration can be undone. Each change made by createFolders or writeFile leaves a
 * step in the caller's Journal. Writing and removing first ask ownFolder about the parent folder,
 * and failures come back as text naming the path.
 */
#include "registration/system/files.hpp"

#include <system_error>

#include "base/error.hpp"
#include "base/system-error.hpp"
#include "registration/system/paths.hpp"
#include "registration/system/platform-files.hpp"

namespace nudge::registration {

namespace {

std::unexpected<std::string> failure(std::string_view what, const std::filesystem::path& path, std::string_view why) {
  return std::unexpected(std::string(what) + " " + utf8(path) + ": " + std::string(why));
}

std::unexpected<std::string> failure(std::string_view what, const std::filesystem::path& path, std::error_code code) {
  return failure(what, path, code.message());
}

}  // namespace

std::string systemText(std::uint32_t code) {
  ErrorText message;
  appendSystemText(code, message);
  return std::string(message.view());
}

// Climbs from folder to the nearest ancestor that exists, then makes the missing ones from the top
// down. With only a present, a/b/c collects c, then b, and makes b before c.
Outcome createFolders(const std::filesystem::path& folder, Journal& journal) {
  std::vector<std::filesystem::path> missing;
  for (std::filesystem::path at = folder; !at.empty(); at = at.parent_path()) {
    std::error_code code;
    const bool found = std::filesystem::exists(at, code);
    // A path that is merely missing sets no error here; a loop of links, for instance, does.
    if (code) return failure("cannot look at", at, code);
    if (found) {
      Outcome trusted = missing.empty() ? Outcome{} : trustedPath(at);
      if (!trusted) return failure("refusing to write or remove a manifest in", folder, trusted.error());
      break;
    }
    missing.push_back(at);
    // A root is its own parent, so the climb would never end without this.
    if (at == at.parent_path()) break;
  }
  for (auto at = missing.rbegin(); at != missing.rend(); ++at) {
    const auto made = makeFolder(*at);
    if (!made) return std::unexpected(made.error());
    if (!*made) continue;  // it is there after all (made meanwhile, or named another way): not ours to remove
    journal.onUndo([made = *at] {
      std::error_code ignored;
      // Removes an empty folder only; one that has since gained files stays.
      std::filesystem::remove(made, ignored);
    });
  }
  std::error_code code;
  // Catches a plain file of that name, which makeFolder may report as already there.
  if (!std::filesystem::is_directory(folder, code))
    return std::unexpected("cannot use " + utf8(folder) + " as a folder: something else is there");
  return {};
}

std::expected<std::optional<std::string>, std::string> readFile(const std::filesystem::path& file) {
  return readRegularFile(file, maximumManifestBytes);
}

Outcome writeFile(const std::filesystem::path& file, std::string_view text, Journal& journal) {
  if (Outcome own = ownFolder(file.parent_path()); !own) return own;
  auto before = readFile(file);
  if (!before) return std::unexpected(before.error());
  // Recorded before the replacement, with copies, because the step outlives this call. An old file
  // that cannot be read, or is over the limit, has already stopped the write, as it could not be
  // restored.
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
  // A file that is already gone yields false without an error and counts as removed.
  if (!std::filesystem::remove(file, code) && code) return failure("cannot remove", file, code);
  return {};
}

namespace {

// True when folder is below keep, and not keep itself however either is spelt.
bool isBelow(const std::filesystem::path& folder, const std::filesystem::path& keep) {
  // Against keep /h, /h/a gives "a", /h/ gives "." and /x gives "../x"; only the first is below.
  const std::filesystem::path relative = folder.lexically_normal().lexically_relative(keep.lexically_normal());
  return !relative.empty() && relative != "." && *relative.begin() != "..";
}

}  // namespace

void removeEmptyFolders(const std::filesystem::path& from, const std::filesystem::path& keep) {
  std::error_code code;
  for (std::filesystem::path at = from; isBelow(at, keep); at = at.parent_path()) {
    // Stops at the first folder that still holds something or cannot be read, so its parents stay
    // too.
    if (!std::filesystem::is_empty(at, code) || code) return;
    if (!std::filesystem::remove(at, code)) return;
  }
}

}  // namespace nudge::registration
