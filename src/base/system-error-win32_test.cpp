#include "base/system-error.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace nudge {
namespace {

// The system's own text for a code, read the same documented way but with
// the system allocating the buffer, so that a wrong language, buffer size or
// conversion in appendSystemText shows as a difference.
std::string messageTableText(DWORD code) {
  wchar_t* message = nullptr;
  DWORD units =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0x0409, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  if (units == 0) return {};
  while (units > 0 && (message[units - 1] == L'\r' || message[units - 1] == L'\n')) --units;
  std::string text(static_cast<std::size_t>(units) * 3, '\0');
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, message, static_cast<int>(units), text.data(),
                                        static_cast<int>(text.size()), nullptr, nullptr);
  LocalFree(message);
  text.resize(static_cast<std::size_t>(bytes));
  return text;
}

std::string systemText(DWORD code) {
  ErrorText text;
  appendSystemText(code, text);
  return std::string(text.view());
}

TEST(SystemError, KnownCodesGiveTheSystemTextWithoutLineBreak) {
  for (const DWORD code : {ERROR_ACCESS_DENIED, ERROR_INVALID_PARAMETER, ERROR_BROKEN_PIPE}) {
    SCOPED_TRACE(code);
    const std::string text = systemText(code);
    const std::string expected = messageTableText(code);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(text, expected);
    EXPECT_NE(text.back(), '\n');
    EXPECT_NE(text.back(), '\r');
  }
}

TEST(SystemError, AccessDeniedReadsAsTheSystemWritesIt) {
  // Windows writes it one way, Wine the other; neither has a line break.
  const std::string text = systemText(ERROR_ACCESS_DENIED);
  EXPECT_TRUE(text == "Access is denied." || text == "Access denied.") << text;
}

TEST(SystemError, CodesWithoutMessageAreNamedByNumber) {
  EXPECT_EQ(systemText(0x2000'0001), "winapi error #536870913");
  EXPECT_EQ(systemText(4294967295u), "winapi error #4294967295");
}

// A system fault always has a text: a message of nothing but line breaks, or
// none at all, gives way to the code's number.
TEST(SystemError, EmptyMessagesGiveTheNumber) {
  struct Case {
    std::string_view message;
    std::string text;
  } cases[] = {
      {"", "winapi error #5"},
      {"\r\n", "winapi error #5"},
      {"\r\n\r\n", "winapi error #5"},
      {"Access is denied.\r\n", "Access is denied."},
  };
  for (const auto& c : cases) {
    ErrorText text;
    appendSystemMessage(5, c.message, text);
    EXPECT_EQ(text.view(), c.text) << ::testing::PrintToString(std::string(c.message));
  }
}

}  // namespace
}  // namespace nudge
