#include <unistd.h>
#include <cerrno>
#include <csignal>

#include "base/standard-streams.hpp"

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
        return std::unexpected(Error::system(static_cast<std::uint32_t>(errno)).in(ErrorContext::readStandardInput));
    }
  }

 private:
  int fd_;
};

class FileWriter final : public Writer {
 public:
  FileWriter(int fd, ErrorContext name) : fd_(fd), name_(name) {}
  Error write(std::span<const char> bytes) override {
    while (!bytes.empty()) {
      const ssize_t count = ::write(fd_, bytes.data(), bytes.size());
      if (count < 0) {
        if (errno == EINTR) continue;
        return Error::system(static_cast<std::uint32_t>(errno)).in(name_);
      }
      bytes = bytes.subspan(static_cast<std::size_t>(count));
    }
    return {};
  }

 private:
  int fd_;
  ErrorContext name_;
};

}  // namespace

StandardStreams standardStreams() {
  // A reader that closes its end must show up as a write failure that the
  // host reports and survives, not as a signal that kills it silently.
  std::signal(SIGPIPE, SIG_IGN);
  static FileReader input(STDIN_FILENO);
  static FileWriter output(STDOUT_FILENO, ErrorContext::writeStandardOutput);
  static FileWriter error(STDERR_FILENO, ErrorContext::writeStandardError);
  return {input, output, error};
}

}  // namespace nudge
