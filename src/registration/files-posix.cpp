// Writing files on POSIX: open(2), write(2) through the system-call table,
// fsync(2) and rename(2).

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/system-calls-posix.hpp"
#include "registration/files.hpp"

namespace nudge::registration {

namespace {

// Read and write for everyone, less what the process's umask takes away, as
// any program makes a file.
constexpr mode_t newFileMode = 0666;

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

Outcome writeNewFile(const std::filesystem::path& file, std::string_view text,
                     const std::filesystem::path& displayPath) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, newFileMode);
  if (fd < 0) return failure("cannot write", displayPath, errno);
  int error = writeAll(fd, text);
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) return failure("cannot write", displayPath, error);
  return {};
}

Outcome moveOver(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return failure("cannot write", to, errno);
  return {};
}

}  // namespace nudge::registration
