#include "pointer/clock-linux.hpp"

#include <ctime>

#include "base/system-calls-posix.hpp"

namespace nudge {

std::int64_t nowMilliseconds() {
  timespec now{};
  systemCalls().clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * millisecondsPerSecond + now.tv_nsec / nanosecondsPerMillisecond;
}

}  // namespace nudge
