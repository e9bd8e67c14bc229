#include "pointer/move.hpp"

namespace nudge {

MoveOutcome relativeMove(std::int32_t dx, std::int32_t dy, Injector& injector) {
  if (dy > 0) return {0, Error(ErrorCode::downwardMove)};
  if (dy < -maximumUpwardCounts) return {0, Error(ErrorCode::upwardTooFar, maximumUpwardCounts)};
  if (dx < -maximumDeltaCounts || dx > maximumDeltaCounts)
    return {0, Error(ErrorCode::horizontalTooFar, maximumDeltaCounts)};
  if (dx == 0 && dy == 0) return {};
  const Injection injection = injector.inject(dx, dy);
  return {static_cast<std::int64_t>(injection.count), injection.error};
}

}  // namespace nudge
