#pragma once

// What both spawn implementations share: the standard output collected so
// far, which the writer of the input may wait on, and that writer's order
// of work. Only the system calls differ between the platforms.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "spawn.hpp"

namespace nudge::protocol {

// Pause after each byte of a dribbling writer.
inline constexpr auto dribblePause = std::chrono::milliseconds(1);

class CollectedOutput {
 public:
  void append(std::string_view bytes) {
    {
      std::lock_guard lock(mutex_);
      bytes_.append(bytes);
    }
    grown_.notify_all();
  }
  // The program will write nothing more.
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    grown_.notify_all();
  }
  // False when the program stopped writing, or the time ran out, first.
  bool awaitSize(std::size_t size, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return grown_.wait_until(lock, deadline, [&] { return closed_ || bytes_.size() >= size; }) && bytes_.size() >= size;
  }
  std::string take() {
    std::lock_guard lock(mutex_);
    return std::move(bytes_);
  }

 private:
  std::mutex mutex_;
  std::condition_variable grown_;
  std::string bytes_;
  bool closed_ = false;
};

// Writes the input and then the turns, each once the output has reached its
// size. write(bytes) writes some of bytes and returns how many, or a
// negative number once the program cannot take more.
template <typename Write>
void feedInput(const SpawnOptions& options, CollectedOutput& output, std::chrono::steady_clock::time_point deadline,
               Write write) {
  auto writeAll = [&](std::string_view bytes) {
    while (!bytes.empty()) {
      const auto count = write(options.dribble ? bytes.substr(0, 1) : bytes);
      if (count < 0) return false;  // the program has gone; the rest stays unread
      bytes.remove_prefix(static_cast<std::size_t>(count));
      if (options.dribble) std::this_thread::sleep_for(dribblePause);
    }
    return true;
  };
  if (!writeAll(options.input)) return;
  for (const auto& turn : options.turns)
    if (!output.awaitSize(turn.afterOutputBytes, deadline) || !writeAll(turn.input)) return;
}

}  // namespace nudge::protocol
