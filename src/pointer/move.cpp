#include "pointer/move.hpp"

#include <utility>

#include "pointer/faults.hpp"

namespace nudge {

MoveOutcome relativeMove(std::int32_t dx, std::int32_t dy, Injector& injector) {
  if (dy > 0) return {0, Error(PointerFault::downwardMove)};
  if (dy < -maximumUpwardCounts) return {0, Error(PointerFault::upwardTooFar, maximumUpwardCounts)};
  if (dx < -maximumDeltaCounts || dx > maximumDeltaCounts)
    return {0, Error(PointerFault::horizontalTooFar, maximumDeltaCounts)};
  if (dx == 0 && dy == 0) return {};
  Injection injection = injector.inject(dx, dy);
  return {static_cast<std::int64_t>(injection.count), std::move(injection.error)};
}

}  // namespace nudge
