// Writing files on POSIX: open(2), write(2) through the system-call table,
// fsync(2) and rename(2).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "base/system-calls-posix.hpp"
#include "registration/system/files.hpp"

namespace nudge::registration {

namespace {

// Read and write for the owner, read for everyone (browsers run as the user,
// or read a system-wide manifest), less what the umask takes away: never
// writable by anyone else, whatever the umask.
constexpr mode_t newFileMode = 0644;
// The owner's alone, whatever the umask.
constexpr mode_t newFolderMode = 0700;

// Names tried for a temporary file before giving up: each is taken only when
// someone else took it first, which random names make all but impossible.
constexpr int temporaryAttempts = 16;

std::unexpected<std::string> failure(std::string_view what, const std::filesystem::path& path, int error) {
  return std::unexpected(std::string(what) + " " + utf8(path) + ": " + systemText(static_cast<std::uint32_t>(error)));
}

// The errno of the first failing step; 0 when every byte went.
int writeAll(int fd, std::string_view text) {
  const SystemCalls& calls = systemCalls();
  while (!text.empty()) {
    const ssize_t count = calls.write(fd, text.data(), text.size());
    if (count < 0 && errno == EINTR) continue;  // a signal arrived before any byte moved
    if (count < 0) return errno;
    if (count == 0) return EIO;  // asking again would most likely move nothing again, for ever
    text.remove_prefix(static_cast<std::size_t>(count));
  }
  return 0;
}

}  // namespace

std::expected<std::filesystem::path, std::string> writeTemporaryFile(const std::filesystem::path& file,
                                                                     std::string_view text) {
  std::filesystem::path temporary;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < temporaryAttempts; ++attempt) {
    temporary = temporaryName(file);
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, newFileMode);
    if (fd < 0 && errno != EEXIST) return failure("cannot write", file, errno);
  }
  if (fd < 0) return failure("cannot write", file, EEXIST);
  int error = writeAll(fd, text);
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    ::unlink(temporary.c_str());
    return failure("cannot write", file, error);
  }
  return temporary;
}

std::expected<std::optional<std::string>, std::string> readRegularFile(const std::filesystem::path& file,
                                                                       std::size_t limit) {
  const SystemCalls& calls = systemCalls();
  const int fd = calls.open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
  if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) return std::nullopt;
  if (fd < 0) return failure("cannot read", file, errno);
  struct stat status {};
  std::string refusal;
  if (calls.fstat(fd, &status) != 0) {
    refusal = failure("cannot read", file, errno).error();
  } else if (!S_ISREG(status.st_mode)) {
    refusal = "cannot read " + utf8(file) + ": it is not a regular file";
  }
  std::string text;
  // Reading stops once the file proves longer than limit, however it grows.
  char chunk[4096];
  while (refusal.empty()) {
    const ssize_t count = calls.read(fd, chunk, sizeof chunk);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) refusal = failure("cannot read", file, errno).error();
    if (count <= 0) break;
    text.append(chunk, static_cast<std::size_t>(count));
    if (text.size() > limit)
      refusal = "cannot read " + utf8(file) + ": it is larger than " + std::to_string(limit) + " bytes";
  }
  calls.close(fd);
  if (!refusal.empty()) return std::unexpected(std::move(refusal));
  return text;
}

std::expected<bool, std::string> makeFolder(const std::filesystem::path& folder) {
  if (systemCalls().mkdir(folder.c_str(), newFolderMode) == 0) return true;
  if (errno == EEXIST) return false;
  return failure("cannot create folder", folder, errno);
}

Outcome ownFolder(const std::filesystem::path& folder) {
  struct stat status {};
  if (::lstat(folder.c_str(), &status) != 0) {
    if (errno == ENOENT) return {};
    return failure("cannot look at", folder, errno);
  }
  const std::string refusing = "refusing to write or remove a manifest in " + utf8(folder) + ": ";
  if (S_ISLNK(status.st_mode))
    return std::unexpected(refusing + "it is a symbolic link, which could lead to another program's folder");
  if (status.st_uid != ::geteuid()) return std::unexpected(refusing + "another user owns it");
  if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) return std::unexpected(refusing + "others may write it");
  // A registration belongs to the owner of HOME. Run by root with another
  // user's HOME, a link in it (~/.mozilla to /usr/lib/mozilla) could lead
  // to a package's folder, which root owns too: nothing is written there.
  const char* home = systemCalls().getenv("HOME");
  struct stat homeStatus {};
  if (home && *home && ::stat(home, &homeStatus) == 0 && homeStatus.st_uid != ::geteuid())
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

}  // namespace

Outcome trustedPath(const std::filesystem::path& path) {
  const uid_t self = ::geteuid();
  const auto judge = [&](const std::filesystem::path& at) -> Outcome {
    struct stat status {};
    if (::lstat(at.c_str(), &status) != 0) return failure("cannot look at", at, errno);
    if (status.st_uid != self && status.st_uid != 0)
      return std::unexpected(utf8(at) + " belongs to another user (uid " + std::to_string(status.st_uid) + ")");
    const bool sticky = S_ISDIR(status.st_mode) && (status.st_mode & S_ISVTX) != 0;
    // A link's own mode bits mean nothing; what it leads to is walked next.
    if (!S_ISLNK(status.st_mode) && !sticky && (status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
      return std::unexpected("others may write " + utf8(at));
    return {};
  };
  std::filesystem::path at = "/";
  if (Outcome root = judge(at); !root) return root;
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
    struct stat status {};
    if (::lstat(next.c_str(), &status) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) return {};
      return failure("cannot look at", next, errno);
    }
    if (Outcome trusted = judge(next); !trusted) return trusted;
    if (!S_ISLNK(status.st_mode)) {
      at = next;
      continue;
    }
    if (++links > maximumLinks) return failure("cannot look at", path, ELOOP);
    std::error_code code;
    const std::filesystem::path target = std::filesystem::read_symlink(next, code);
    if (code) return failure("cannot look at", next, code.value());
    if (target.is_absolute()) at = "/";
    pushParts(parts, target);
  }
  return {};
}

Outcome moveOver(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return failure("cannot write", to, errno);
  return {};
}

}  // namespace nudge::registration
