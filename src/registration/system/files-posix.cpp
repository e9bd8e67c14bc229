// Files on POSIX: the reads, writes and folders of base/file-posix.hpp, with
// the refusals nudge-register gives.

#include <sys/stat.h>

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
  return {};
}

}  // namespace nudge::registration
