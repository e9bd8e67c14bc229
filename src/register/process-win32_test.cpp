#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <string>

#include "base/system-calls-win32.hpp"
#include "register/files.hpp"
#include "register/process.hpp"

namespace nudge::registration {
namespace {

BOOL WINAPI failingRead(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED) {
  SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return FALSE;
}

TEST(ExchangeFrame, AFailingReadEndsTheExchangeAtOnce) {
  wchar_t system[MAX_PATH];
  const UINT units = GetSystemDirectoryW(system, MAX_PATH);
  ASSERT_GT(units, 0u);
  const std::filesystem::path shell = std::filesystem::path(std::wstring(system, units)) / L"cmd.exe";
  // A program that writes something, so that there is something to read.
  const std::string arguments[] = {"/c", "echo", "not a frame"};
  const SystemCalls saved = systemCalls();
  systemCalls().readFile = failingRead;
  const auto started = std::chrono::steady_clock::now();
  const auto answer = exchangeFrame(shell, arguments, "{}", std::chrono::milliseconds(2000));
  const auto took = std::chrono::steady_clock::now() - started;
  systemCalls() = saved;
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "cannot read its answer: " + systemText(ERROR_NOT_ENOUGH_MEMORY));
  EXPECT_LT(took, std::chrono::seconds(5));
}

}  // namespace
}  // namespace nudge::registration
