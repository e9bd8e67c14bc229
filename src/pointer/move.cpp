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

void handleMove(const request& move, response& answer, Injector& injector) {
  if (!move.DX || !move.DY) {
    answer.Error = Error::failure("move requires integer dx and dy");
    return;
  }
  // Echoed before the envelope applies, so refused moves show what was asked.
  answer.DX = *move.DX;
  answer.DY = *move.DY;
  const MoveOutcome outcome = relativeMove(*move.DX, *move.DY, injector);
  answer.Sent = outcome.sent;
  answer.Error = outcome.error;
  answer.OK = !outcome.error;
}

}  // namespace nudge
