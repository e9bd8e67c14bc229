#include <windows.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "pointer/faults.hpp"
#include "pointer/send-input-win32.hpp"

namespace nudge {
namespace {

// A stand-in for SendInput: keeps what it was handed and answers as told.
struct Call {
  UINT count = 0;
  int size = 0;
  std::array<unsigned char, sizeof(input)> record{};
};
Call lastCall;
UINT answerInserted = 0;
DWORD answerLastError = 0;  // 0 leaves the last-error value alone

UINT WINAPI fakeSendInput(UINT count, input* inputs, int size) {
  lastCall.count = count;
  lastCall.size = size;
  std::memcpy(lastCall.record.data(), inputs, sizeof(input));
  if (answerLastError != 0) SetLastError(answerLastError);
  return answerInserted;
}

// The 40 bytes of a relative, non-coalesced mouse movement, little-endian.
std::array<unsigned char, sizeof(input)> expectedRecord(std::int32_t dx, std::int32_t dy) {
  std::array<unsigned char, sizeof(input)> bytes{};
  const auto put = [&](std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<unsigned char>(value >> (8 * i));
  };
  put(8, static_cast<std::uint32_t>(dx));
  put(12, static_cast<std::uint32_t>(dy));
  put(20, 0x2001);
  return bytes;
}

// Leaves stray bytes on the stack below the caller, where the next call's
// record will lie, so that a record not zeroed as a whole shows them.
[[gnu::noinline]] void dirtyStack() {
  volatile unsigned char bytes[512];
  for (auto& byte : bytes) byte = 0xAB;
}

TEST(SendRelativeMove, HandsOneZeroedMouseRecordWithItsOffsets) {
  for (const auto& [dx, dy] : {std::pair{-3, -2}, {24, -6}, {-24, 0}, {1, 0}}) {
    SCOPED_TRACE(std::to_string(dx) + "," + std::to_string(dy));
    dirtyStack();
    lastCall = {};
    answerInserted = 1;
    answerLastError = 0;
    const Injection outcome = sendRelativeMove(fakeSendInput, dx, dy);
    EXPECT_EQ(outcome.count, 1u);
    EXPECT_FALSE(outcome.error);
    EXPECT_EQ(lastCall.count, 1u);
    EXPECT_EQ(lastCall.size, 40);
    EXPECT_EQ(lastCall.record, expectedRecord(dx, dy));
  }
}

TEST(SendRelativeMove, TurnsWhatTheSystemReportsIntoCountAndError) {
  struct Case {
    const char* name;
    UINT inserted;
    DWORD lastError;
    std::size_t count;
    Error error;
  };
  const Case cases[] = {
      {"inserted", 1, 0, 1, {}},
      {"inserted, last error set anyway", 1, ERROR_INVALID_PARAMETER, 1, {}},
      {"refused with a reason", 0, ERROR_ACCESS_DENIED, 0, Error::system(ERROR_ACCESS_DENIED)},
      {"refused without a reason", 0, 0, 0, Error(PointerFault::eventNotInserted)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answerInserted = c.inserted;
    answerLastError = c.lastError;
    // A last-error value left from before the call must not be taken for the call's.
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    const Injection outcome = sendRelativeMove(fakeSendInput, -1, -1);
    EXPECT_EQ(outcome.count, c.count);
    EXPECT_EQ(outcome.error.code(), c.error.code());
    EXPECT_EQ(outcome.error.number(), c.error.number());
  }
}

}  // namespace
}  // namespace nudge
