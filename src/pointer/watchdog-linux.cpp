#include "pointer/watchdog-linux.hpp"

#include <sys/socket.h>

#include "base/system-calls-posix.hpp"

namespace nudge {

SocketWatchdog::~SocketWatchdog() {
  if (!thread_.joinable()) return;
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_one();
  thread_.join();
}

void SocketWatchdog::arm(int fd, const Deadline& deadline) {
  {
    const std::lock_guard lock(mutex_);
    fd_ = fd;
    at_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadline.left());
    shutdown_ = systemCalls().shutdown;
    armed_ = true;
    fired_ = false;
  }
  if (!thread_.joinable()) thread_ = std::thread([this] { watch(); });
  changed_.notify_one();
}

bool SocketWatchdog::disarm() {
  const std::lock_guard lock(mutex_);
  armed_ = false;
  return fired_;
}

void SocketWatchdog::watch() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (!armed_) {
      changed_.wait(lock);
      continue;
    }
    const auto at = at_;
    if (changed_.wait_until(lock, at) == std::cv_status::timeout && armed_ && at_ == at) {
      shutdown_(fd_, SHUT_RDWR);
      fired_ = true;
      armed_ = false;
    }
  }
}

}  // namespace nudge
