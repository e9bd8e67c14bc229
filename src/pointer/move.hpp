#pragma once

#include <cstdint>

#include "base/error.hpp"
#include "pointer/injector.hpp"

namespace nudge {

// The envelope of an accepted move, in counts of relative mouse motion;
// every bound is inclusive, and no movement downward (dy > 0) is accepted.
inline constexpr std::int32_t maximumUpwardCounts = 6;
inline constexpr std::int32_t maximumDeltaCounts = 24;

struct MoveOutcome {
  std::int64_t sent = 0;  // events the system inserted
  Error error;
};

// Applies the envelope, first rule that applies: downward, then upward, then
// horizontal. A refused move never reaches the injector; (0, 0) succeeds
// without it; anything else is injected once.
MoveOutcome relativeMove(std::int32_t dx, std::int32_t dy, Injector& injector);

}  // namespace nudge
