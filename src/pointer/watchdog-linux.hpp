#pragma once

// Bounds the waits of a library that has none of its own: XCB waits for the
// server's answers (the connection setup, every reply) without a limit. While
// armed, the watchdog shuts the connection's socket down when the move's
// deadline passes; the library then sees the connection end and returns, and
// the caller, told that the watchdog fired, answers that the peer did not
// answer in time. One helper thread, started on first use, does the waiting.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "pointer/clock-linux.hpp"

namespace nudge {

class SocketWatchdog {
 public:
  SocketWatchdog() = default;
  // Stops the helper thread.
  ~SocketWatchdog();
  SocketWatchdog(const SocketWatchdog&) = delete;
  SocketWatchdog& operator=(const SocketWatchdog&) = delete;

  // Until disarm(), shuts fd down (both ways) once the deadline passes.
  void arm(int fd, const Deadline& deadline);
  // Ends the watch; true when the deadline passed and the socket was shut
  // down.
  bool disarm();

 private:
  void watch();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread thread_;
  int fd_ = -1;
  std::chrono::steady_clock::time_point at_;
  int (*shutdown_)(int fd, int how) = nullptr;  // the table's, taken when armed
  bool armed_ = false;
  bool fired_ = false;
  bool stopping_ = false;
};

}  // namespace nudge
