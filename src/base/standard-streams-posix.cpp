#include <unistd.h>
#include <cerrno>
#include <csignal>

#include "base/standard-streams.hpp"
#include "base/system-error.hpp"

namespace nudge {
namespace {

class FileReader final : public Reader {
 public:
  explicit FileReader(int fd) : fd_(fd) {}
  std::expected<std::size_t, Error> read(std::span<char> into) override {
    for (;;) {
      const ssize_t count = ::read(fd_, into.data(), into.size());
      if (count >= 0) return static_cast<std::size_t>(count);
      if (errno != EINTR)
        return std::unexpected(systemError(static_cast<std::uint32_t>(errno)).wrapped("read standard input"));
    }
  }

 private:
  int fd_;
};

class FileWriter final : public Writer {
 public:
  FileWriter(int fd, std::string_view name) : fd_(fd), name_(name) {}
  Error write(std::span<const char> bytes) override {
    while (!bytes.empty()) {
      const ssize_t count = ::write(fd_, bytes.data(), bytes.size());
      if (count < 0) {
        if (errno == EINTR) continue;
        return systemError(static_cast<std::uint32_t>(errno)).wrapped(name_);
      }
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
  static FileReader input(STDIN_FILENO);
  static FileWriter output(STDOUT_FILENO, "write standard output");
  static FileWriter error(STDERR_FILENO, "write standard error");
  return {input, output, error};
}

}  // namespace nudge
