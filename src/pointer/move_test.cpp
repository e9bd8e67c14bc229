#include "pointer/move.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "fakes.hpp"
#include "pointer/faults.hpp"

namespace nudge {
namespace {

using fakes::RecordingInjector;
using Calls = std::vector<std::pair<std::int32_t, std::int32_t>>;

const FaultCode downward = PointerFault::downwardMove;
const FaultCode upward = PointerFault::upwardTooFar;
const FaultCode horizontal = PointerFault::horizontalTooFar;
const FaultCode accepted;

TEST(RelativeMove, AppliesTheEnvelopeInOrderWithInclusiveBounds) {
  constexpr std::int32_t lowest = std::numeric_limits<std::int32_t>::min();
  constexpr std::int32_t highest = std::numeric_limits<std::int32_t>::max();
  struct Case {
    std::int32_t dx, dy;
    FaultCode error;
  } cases[] = {
      // Every bound is inclusive.
      {24, -6, accepted},
      {-24, -6, accepted},
      {24, 0, accepted},
      {-24, 0, accepted},
      {0, -6, accepted},
      {1, 0, accepted},
      {0, -1, accepted},
      {25, 0, horizontal},
      {-25, 0, horizontal},
      {0, -7, upward},
      {0, 1, downward},
      // The first rule that applies decides: downward, upward, horizontal.
      {100, 1, downward},
      {-25, 1, downward},
      {100, -7, upward},
      {-25, -7, upward},
      {-25, -1, horizontal},
      {highest, highest, downward},
      {lowest, lowest, upward},
      {lowest, 0, horizontal},
      {highest, -6, horizontal},
  };
  for (const auto& c : cases) {
    RecordingInjector injector;
    const MoveOutcome outcome = relativeMove(c.dx, c.dy, injector);
    const std::string where = std::to_string(c.dx) + ", " + std::to_string(c.dy);
    EXPECT_EQ(outcome.error.code(), c.error) << where;
    if (c.error == accepted) {
      EXPECT_FALSE(outcome.error) << where;
      EXPECT_EQ(outcome.sent, 1) << where;
      EXPECT_EQ(injector.calls, (Calls{{c.dx, c.dy}})) << where;
    } else {
      EXPECT_EQ(outcome.sent, 0) << where;
      // The limit that was exceeded, as the message names it.
      const std::uint64_t limit = c.error == upward ? 6 : c.error == horizontal ? 24 : 0;
      EXPECT_EQ(outcome.error.number(), limit) << where;
      EXPECT_TRUE(injector.calls.empty()) << where << ": a refused move reached the injector";
    }
  }
}

TEST(RelativeMove, SucceedsWithoutInjectingWhenThereIsNoMovement) {
  RecordingInjector injector;
  const MoveOutcome outcome = relativeMove(0, 0, injector);
  EXPECT_FALSE(outcome.error);
  EXPECT_EQ(outcome.sent, 0);
  EXPECT_TRUE(injector.calls.empty());
}

}  // namespace
}  // namespace nudge
