#include "pointer/move.hpp"

namespace nudge {

MoveOutcome relativeMove(std::int32_t dx, std::int32_t dy, Injector& injector) {
  if (dy > 0) return {0, Error::failure("downward vertical movement is blocked")};
  if (dy < -maximumUpwardCounts)
    return {0, Error::failure("upward vertical movement exceeds ")
                   .appendDecimal(std::int64_t{maximumUpwardCounts})
                   .append(" counts")};
  if (dx < -maximumDeltaCounts || dx > maximumDeltaCounts)
    return {0, Error::failure("horizontal movement exceeds ")
                   .appendDecimal(std::int64_t{maximumDeltaCounts})
                   .append(" counts")};
  if (dx == 0 && dy == 0) return {};
  const Injection injection = injector.inject(dx, dy);
  return {static_cast<std::int64_t>(injection.count), injection.error};
}

}  // namespace nudge
