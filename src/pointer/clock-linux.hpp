#pragma once

// The monotonic clock as the Linux backends read it (through the
// system-call table, so that tests set the time), its units, and the
// deadline of one move.

#include <cstdint>

namespace nudge {

inline constexpr std::int64_t millisecondsPerSecond = 1000;
inline constexpr std::int64_t microsecondsPerMillisecond = 1000;
inline constexpr std::int64_t nanosecondsPerMillisecond = 1'000'000;

// Milliseconds on CLOCK_MONOTONIC, whose base does not matter.
std::int64_t nowMilliseconds();

// The time a move may take, counted from its start: every wait of the
// backends it tries (connect, handshake, call, round trip) is bounded by
// what is left of it, so that their waits together stay inside the bound.
class Deadline {
 public:
  // One that has passed.
  Deadline() = default;

  // A deadline `milliseconds` from now.
  static Deadline in(std::int64_t milliseconds) { return Deadline(nowMilliseconds(), milliseconds); }

  // The same start with another bound: the wait for the user's answer to
  // the desktop's question, which takes longer than a program's.
  [[nodiscard]] Deadline within(std::int64_t milliseconds) const { return Deadline(start_, milliseconds); }

  // Milliseconds left, 0 once the deadline has passed.
  [[nodiscard]] std::int64_t left() const {
    const std::int64_t rest = start_ + bound_ - nowMilliseconds();
    return rest > 0 ? rest : 0;
  }
  [[nodiscard]] bool passed() const { return left() == 0; }
  // The bound it was set with, for the answer that names it.
  [[nodiscard]] std::int64_t bound() const { return bound_; }
  [[nodiscard]] std::int64_t boundSeconds() const { return bound_ / millisecondsPerSecond; }

 private:
  Deadline(std::int64_t start, std::int64_t bound) : start_(start), bound_(bound) {}

  std::int64_t start_ = 0;
  std::int64_t bound_ = 0;
};

}  // namespace nudge
