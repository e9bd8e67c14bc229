// Files on POSIX: the reads, writes and folders of base/file-posix.hpp, with
// the refusals nudge-register gives.

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include "base/file-posix.hpp"
#include "base/system-calls-posix.hpp"
#include "registration/system/paths.hpp"
#include "registration/system/platform-files.hpp"

namespace nudge::registration {

namespace {

// Read and write for the owner, read for everyone (browsers run as the user,
// or read a system-wide manifest), less what the umask takes away: never
// writable by anyone else, whatever the umask.
constexpr mode_t newFileMode = 0644;

std::unexpected<std::string> failure(std::string_view what, const std::filesystem::path& path, const Error& fault) {
  return std::unexpected(std::string(what) + " " + utf8(path) + ": " + std::string(describe(fault).view()));
}

}  // namespace

Outcome replaceContent(const std::filesystem::path& file, std::string_view text) {
  if (Error fault = replaceFile(file.c_str(), text, newFileMode)) return failure("cannot write", file, fault);
  return {};
}

std::expected<std::optional<std::string>, std::string> readRegularFile(const std::filesystem::path& file,
                                                                       std::size_t limit) {
  auto content = nudge::readRegularFile(file.c_str(), limit);
  if (content) return std::move(*content);
  if (isMissingFile(content.error())) return std::nullopt;
  return failure("cannot read", file, content.error());
}

std::expected<bool, std::string> makeFolder(const std::filesystem::path& folder) {
  auto made = makePrivateFolder(folder.c_str());
  if (!made) return failure("cannot create folder", folder, made.error());
  return *made;
}

Outcome ownFolder(const std::filesystem::path& folder) {
  const auto ownership = folderOwnership(folder.c_str());
  if (!ownership) return failure("cannot look at", folder, ownership.error());
  const std::string refusing = "refusing to write or remove a manifest in " + utf8(folder) + ": ";
  switch (*ownership) {
    case FolderOwnership::absent:
      return {};
    case FolderOwnership::link:
      return std::unexpected(refusing + "it is a symbolic link, which could lead to another program's folder");
    case FolderOwnership::anotherOwner:
      return std::unexpected(refusing + "another user owns it");
    case FolderOwnership::writableByOthers:
      return std::unexpected(refusing + "others may write it");
    case FolderOwnership::own:
      break;
  }
  // A registration belongs to the owner of HOME. Run by root with another
  // user's HOME, a link in it (~/.mozilla to /usr/lib/mozilla) could lead
  // to a package's folder, which root owns too: nothing is written there.
  const SystemCalls& calls = systemCalls();
  const char* home = calls.getenv("HOME");
  struct stat homeStatus {};
  if (home && *home && calls.stat(home, &homeStatus) == 0 && homeStatus.st_uid != calls.geteuid())
    return std::unexpected(refusing + "the home folder " + home + " belongs to another user");
  // The same for every folder it is reached through: XDG_CONFIG_HOME or a
  // --user-data-dir in another user's folder, a link there to anywhere.
  if (Outcome trusted = trustedPath(folder); !trusted) return std::unexpected(refusing + trusted.error());
  return {};
}

namespace {

// As the kernel's own limit on the links one path name may lead through.
constexpr int maximumLinks = 40;

// The parts of a path, first one at the back, to be taken from there.
void pushParts(std::vector<std::filesystem::path>& parts, const std::filesystem::path& path) {
  const auto first = parts.size();
  for (const auto& part : path.relative_path()) parts.push_back(part);
  std::reverse(parts.begin() + static_cast<std::ptrdiff_t>(first), parts.end());
}

std::unexpected<std::string> lookFailure(const std::filesystem::path& path, int error) {
  return std::unexpected("cannot look at " + utf8(path) + ": " + systemText(static_cast<std::uint32_t>(error)));
}

}  // namespace

Outcome trustedPath(const std::filesystem::path& path) {
  const SystemCalls& calls = systemCalls();
  const uid_t self = calls.geteuid();
  // What is at a path, unfollowed; nothing when it is not there.
  const auto look = [&](const std::filesystem::path& at) -> std::expected<std::optional<struct stat>, std::string> {
    struct stat status {};
    if (calls.lstat(at.c_str(), &status) == 0) return status;
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    return lookFailure(at, errno);
  };
  const auto judge = [&](const std::filesystem::path& at, const struct stat& status) -> Outcome {
    if (status.st_uid != self && status.st_uid != 0)
      return std::unexpected(utf8(at) + " belongs to another user (uid " + std::to_string(status.st_uid) + ")");
    const bool sticky = S_ISDIR(status.st_mode) && (status.st_mode & S_ISVTX) != 0;
    // A link's own mode bits mean nothing; what it leads to is walked next.
    if (!S_ISLNK(status.st_mode) && !sticky && (status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
      return std::unexpected("others may write " + utf8(at));
    return {};
  };
  std::filesystem::path at = "/";
  auto root = look(at);
  if (!root) return std::unexpected(root.error());
  if (*root)
    if (Outcome trusted = judge(at, **root); !trusted) return trusted;
  std::vector<std::filesystem::path> parts;
  pushParts(parts, path);
  int links = 0;
  while (!parts.empty()) {
    const std::filesystem::path part = std::move(parts.back());
    parts.pop_back();
    if (part == "." || part.empty()) continue;
    if (part == "..") {
      at = at.parent_path();  // at holds no link: its parent is where ".." leads
      continue;
    }
    const std::filesystem::path next = at / part;
    auto status = look(next);
    if (!status) return std::unexpected(status.error());
    if (!*status) return {};
    if (Outcome trusted = judge(next, **status); !trusted) return trusted;
    if (!S_ISLNK((*status)->st_mode)) {
      at = next;
      continue;
    }
    if (++links > maximumLinks) return lookFailure(path, ELOOP);
    std::error_code code;
    const std::filesystem::path target = std::filesystem::read_symlink(next, code);
    if (code) return lookFailure(next, code.value());
    if (target.is_absolute()) at = "/";
    pushParts(parts, target);
  }
  return {};
}

}  // namespace nudge::registration
