#include "base/file-posix.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "base/system-calls-posix.hpp"
#include "base/temporary-name.hpp"

namespace nudge {
namespace {

constexpr std::size_t readChunkBytes = 4096;

Error lastSystemError() { return Error::system(static_cast<std::uint32_t>(errno)); }

// The path of a new temporary file beside path. Without random bytes (a
// kernel older than getrandom(2)) the letters come from the process id and
// the clock: the name is then guessable, but exclusive creation still keeps
// anyone else's file from being opened.
std::string temporaryName(const char* path) {
  const SystemCalls& calls = systemCalls();
  TemporaryNameBytes bytes{};
  if (calls.getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
    timespec now{};
    calls.clock_gettime(CLOCK_MONOTONIC, &now);
    std::uint64_t seed = static_cast<std::uint64_t>(now.tv_nsec) ^ static_cast<std::uint64_t>(now.tv_sec) << 30 ^
                         static_cast<std::uint64_t>(calls.getpid()) << 40;
    for (unsigned char& byte : bytes) {
      seed = seed * 6364136223846793005u + 1442695040888963407u;  // a linear congruential step
      byte = static_cast<unsigned char>(seed >> 56);
    }
  }
  return path + temporaryNameSuffix(bytes);
}

// The errno of the first failing step; 0 when every byte went.
int writeAll(int fd, std::string_view bytes) {
  const SystemCalls& calls = systemCalls();
  while (!bytes.empty()) {
    const ssize_t count = calls.write(fd, bytes.data(), bytes.size());
    if (count < 0 && errno == EINTR) continue;  // a signal arrived before any byte moved
    if (count < 0) return errno;
    if (count == 0) return EIO;  // asking again would most likely move nothing again, for ever
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
  return 0;
}

}  // namespace

std::expected<std::string, Error> readRegularFile(const char* path, std::size_t limit) {
  const SystemCalls& calls = systemCalls();
  const int fd = calls.open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(lastSystemError());
  struct stat status {};
  Error fault;
  if (calls.fstat(fd, &status) != 0)
    fault = lastSystemError();
  else if (!S_ISREG(status.st_mode))
    fault = Error(BaseFault::notRegularFile);
  std::string content;
  char chunk[readChunkBytes];
  while (!fault) {
    // One byte more than limit tells a longer file from one at the limit.
    const std::size_t wanted = std::min(sizeof chunk, limit + 1 - content.size());
    const ssize_t count = calls.read(fd, chunk, wanted);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) fault = lastSystemError();
    if (count <= 0) break;
    content.append(chunk, static_cast<std::size_t>(count));
    if (content.size() > limit) fault = Error(BaseFault::fileTooLarge, limit);
  }
  calls.close(fd);
  if (fault) return std::unexpected(std::move(fault));
  return content;
}

bool isMissingFile(const Error& fault) {
  return fault.code() == BaseFault::system && (fault.number() == ENOENT || fault.number() == ENOTDIR);
}

Error replaceFile(const char* path, std::string_view bytes, mode_t newMode) {
  const SystemCalls& calls = systemCalls();
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < temporaryNameAttempts; ++attempt) {
    temporary = temporaryName(path);
    fd = calls.open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, newMode);
    if (fd < 0 && errno != EEXIST) return lastSystemError();
  }
  if (fd < 0) return Error::system(EEXIST);
  int error = writeAll(fd, bytes);
  if (error == 0 && calls.fsync(fd) != 0) error = errno;
  if (calls.close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && calls.rename(temporary.c_str(), path) != 0) error = errno;
  if (error == 0) return {};
  calls.unlink(temporary.c_str());
  return Error::system(static_cast<std::uint32_t>(error));
}

std::expected<bool, Error> makePrivateFolder(const char* path) {
  if (systemCalls().mkdir(path, privateFolderMode) == 0) return true;
  if (errno == EEXIST) return false;
  return std::unexpected(lastSystemError());
}

std::expected<FolderOwnership, Error> folderOwnership(const char* path) {
  const SystemCalls& calls = systemCalls();
  struct stat status {};
  if (calls.lstat(path, &status) != 0) {
    if (errno == ENOENT) return FolderOwnership::absent;
    return std::unexpected(lastSystemError());
  }
  if (S_ISLNK(status.st_mode)) return FolderOwnership::link;
  if (status.st_uid != calls.geteuid()) return FolderOwnership::anotherOwner;
  if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) return FolderOwnership::writableByOthers;
  return FolderOwnership::own;
}

}  // namespace nudge
