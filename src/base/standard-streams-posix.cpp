// The standard streams on POSIX: read(2) and write(2) on descriptors 0, 1
// and 2, through the system-call table.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "base/standard-streams.hpp"
#include "base/system-calls-posix.hpp"

namespace nudge {
namespace {

class FileReader final : public Reader {
 public:
  FileReader(int fd, ErrorContext name) : fd_(fd), name_(name) {}
  std::expected<std::size_t, Error> read(std::span<char> into) override {
    const SystemCalls& calls = systemCalls();
    for (;;) {
      const ssize_t count = calls.read(fd_, into.data(), into.size());
      // 0 is the end of a file, and of a pipe whose writer has closed it.
      if (count >= 0) return static_cast<std::size_t>(count);
      if (errno == EINTR) continue;  // a signal arrived before any byte did
      return std::unexpected(Error::system(static_cast<std::uint32_t>(errno)).in(name_));
    }
  }

 private:
  int fd_;
  ErrorContext name_;
};

class FileWriter final : public Writer {
 public:
  FileWriter(int fd, ErrorContext name) : fd_(fd), name_(name) {}
  Error write(std::span<const char> bytes) override {
    const SystemCalls& calls = systemCalls();
    while (!bytes.empty()) {
      const ssize_t count = calls.write(fd_, bytes.data(), bytes.size());
      if (count < 0) {
        if (errno == EINTR) continue;  // a signal arrived before any byte moved
        return Error::system(static_cast<std::uint32_t>(errno)).in(name_);
      }
      // Asking again would most likely accept nothing again, for ever.
      if (count == 0) return Error(BaseFault::nothingWritten).in(name_);
      bytes = bytes.subspan(static_cast<std::size_t>(count));
    }
    return {};
  }

 private:
  int fd_;
  ErrorContext name_;
};

// Puts /dev/null on each of descriptors 0, 1 and 2 that is closed, lowest
// first, so that no file, device or connection opened later takes the place
// of a standard stream (frames written into an X connection, say). open(2)
// gives the lowest free descriptor, which is the closed one.
void fillClosedStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (systemCalls().fcntl(fd, F_GETFD, 0) != -1 || errno != EBADF) continue;
    const int opened = systemCalls().open("/dev/null", O_RDWR, 0);
    // Without /dev/null there is nothing to put there; the stream stays closed.
    if (opened >= 0 && opened != fd) {
      systemCalls().close(opened);
      return;
    }
  }
}

}  // namespace

StandardStreams standardStreams() {
  // Before anything else is opened: at every call, since it costs three
  // fcntl calls and a call is made before the program opens anything.
  fillClosedStandardDescriptors();
  // A reader that closes its end must show up as a write failure that the
  // host reports and survives, not as a signal that kills it silently.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  systemCalls().sigaction(SIGPIPE, &ignore, nullptr);
  static FileReader input(STDIN_FILENO, ErrorContext::readStandardInput);
  static FileWriter output(STDOUT_FILENO, ErrorContext::writeStandardOutput);
  static FileWriter error(STDERR_FILENO, ErrorContext::writeStandardError);
  return {input, output, error};
}

}  // namespace nudge
