// The standard streams on POSIX: read(2) and write(2) on descriptors 0, 1
// and 2, through the system-call table.

#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "base/standard-streams.hpp"
#include "base/system-calls-posix.hpp"
#include "base/system-error.hpp"

namespace nudge {
namespace {

class FileReader final : public Reader {
 public:
  FileReader(int fd, std::string_view name) : fd_(fd), name_(name) {}
  std::expected<std::size_t, Error> read(std::span<char> into) override {
    const SystemCalls& calls = systemCalls();
    for (;;) {
      const ssize_t count = calls.read(fd_, into.data(), into.size());
      // 0 is the end of a file, and of a pipe whose writer has closed it.
      if (count >= 0) return static_cast<std::size_t>(count);
      if (errno == EINTR) continue;  // a signal arrived before any byte did
      return std::unexpected(systemError(static_cast<std::uint32_t>(errno)).wrapped(name_));
    }
  }

 private:
  int fd_;
  std::string_view name_;
};

class FileWriter final : public Writer {
 public:
  FileWriter(int fd, std::string_view name) : fd_(fd), name_(name) {}
  Error write(std::span<const char> bytes) override {
    const SystemCalls& calls = systemCalls();
    while (!bytes.empty()) {
      const ssize_t count = calls.write(fd_, bytes.data(), bytes.size());
      if (count < 0) {
        if (errno == EINTR) continue;  // a signal arrived before any byte moved
        return systemError(static_cast<std::uint32_t>(errno)).wrapped(name_);
      }
      // Asking again would most likely accept nothing again, for ever.
      if (count == 0) return Error::failure("no bytes were written").wrapped(name_);
      bytes = bytes.subspan(static_cast<std::size_t>(count));
    }
    return {};
  }

 private:
  int fd_;
  std::string_view name_;
};

}  // namespace

StandardStreams standardStreams() {
  // A reader that closes its end must show up as a write failure that the
  // host reports and survives, not as a signal that kills it silently.
  std::signal(SIGPIPE, SIG_IGN);
  static FileReader input(STDIN_FILENO, "read standard input");
  static FileWriter output(STDOUT_FILENO, "write standard output");
  static FileWriter error(STDERR_FILENO, "write standard error");
  return {input, output, error};
}

}  // namespace nudge
