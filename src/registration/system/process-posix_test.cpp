#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "registration/system/files.hpp"
#include "registration/system/process.hpp"
#include "system-calls-override.hpp"

namespace nudge::registration {
namespace {

TEST(ExchangeFrame, AFailingWaitEndsTheExchangeAtOnce) {
  doubles::SystemCallsOverride override;
  systemCalls().poll = [](pollfd*, nfds_t, int) -> int {
    errno = ENOMEM;
    return -1;
  };
  // A host that never answers: reading its output would wait until it ends.
  const std::string seconds = "10";
  const auto started = std::chrono::steady_clock::now();
  const auto answer = exchangeFrame("/bin/sleep", {&seconds, 1}, "{}", std::chrono::milliseconds(200));
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "cannot wait for its answer: " + systemText(ENOMEM));
  EXPECT_LT(took, std::chrono::seconds(2));
}

// A host that announces the largest frame a header can and then sends
// without end: its answer is refused at the header, not gathered until the
// deadline.
TEST(ExchangeFrame, AnAnswerLongerThanAFrameMayBeIsRefusedAtItsHeader) {
  const std::vector<std::string> arguments = {"-c", "printf '\\377\\377\\377\\377'; exec cat /dev/zero"};
  const auto started = std::chrono::steady_clock::now();
  const auto answer = exchangeFrame("/bin/sh", arguments, "{}", std::chrono::seconds(5));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "its answer announces 4294967295 bytes, more than the 65536 a frame may hold");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}

}  // namespace
}  // namespace nudge::registration
