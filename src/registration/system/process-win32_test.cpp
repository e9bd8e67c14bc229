/*
 * Checks that a failing read of the host's answer ends the exchange with the system's reason. The
 * real host is started, and only the read function in the systemCalls table is replaced.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <string>

#include "registration/system/files.hpp"
#include "registration/system/process.hpp"
#include "system-calls-override.hpp"

namespace nudge::registration {
namespace {

BOOL WINAPI failingRead(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED) {
  SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return FALSE;
}

TEST(ExchangeFrame, AFailingReadEndsTheExchangeAtOnce) {
  // The host beside the test program answers, so that there is something to read.
  const auto program = ownProgramPath();
  ASSERT_TRUE(program) << program.error();
  const std::filesystem::path host = program->parent_path() / hostProgramFile;
  doubles::SystemCallsOverride override;
  // The read is reached only once PeekNamedPipe reports bytes, hence a host that really answers.
  systemCalls().readFile = failingRead;
  const auto started = std::chrono::steady_clock::now();
  const auto answer = exchangeFrame(host, {}, "{}", std::chrono::seconds(10));
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "cannot read its answer: " + systemText(ERROR_NOT_ENOUGH_MEMORY));
  // The bound equals the timeout, so giving up only at the deadline would fail here.
  EXPECT_LT(took, std::chrono::seconds(10));
}

}  // namespace
}  // namespace nudge::registration
