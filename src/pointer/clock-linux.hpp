#pragma once

// The monotonic clock as the Linux backends read it (through the
// system-call table, so that tests set the time), and its units.

#include <cstdint>

namespace nudge {

inline constexpr std::int64_t millisecondsPerSecond = 1000;
inline constexpr std::int64_t microsecondsPerMillisecond = 1000;
inline constexpr std::int64_t nanosecondsPerMillisecond = 1'000'000;

// Milliseconds on CLOCK_MONOTONIC, whose base does not matter.
std::int64_t nowMilliseconds();

}  // namespace nudge
