#pragma once

// Peers that never answer, for the tests of the bounds of the Linux
// backends' waits: a Unix socket that takes connections into its backlog and
// never accepts or reads them, optionally with a full backlog, so that a
// connect waits; and a clock for the upper bound of an answer's time.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

namespace nudge::fakes {

class SilentListener {
 public:
  // A path, or with abstract a name in the abstract namespace. With full,
  // the backlog is full: one connection waits in it and no other gets in.
  SilentListener(const std::string& name, bool abstract, bool full = false) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + (abstract ? 1 : 0), name.data(), name.size());
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() + 1);
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), size), 0) << std::strerror(errno);
    EXPECT_EQ(::listen(fd_, full ? 0 : 8), 0);
    if (full) {
      waiting_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      EXPECT_EQ(::connect(waiting_, reinterpret_cast<sockaddr*>(&address), size), 0) << std::strerror(errno);
    }
    if (!abstract) path_ = name;
  }
  ~SilentListener() {
    if (waiting_ >= 0) ::close(waiting_);
    ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

 private:
  int fd_ = -1;
  int waiting_ = -1;
  std::string path_;
};

// Milliseconds since it was made.
class Stopwatch {
 public:
  [[nodiscard]] long long milliseconds() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count();
  }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// The bound of the silent-peer tests' moves, and how far past it a loaded
// machine may answer.
inline constexpr long long silentBoundMilliseconds = 1000;
inline constexpr long long silentSlackMilliseconds = 4500;

}  // namespace nudge::fakes
