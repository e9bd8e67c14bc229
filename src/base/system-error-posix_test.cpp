#include "base/system-error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace nudge {
namespace {

std::string systemText(std::uint32_t code) {
  ErrorText text;
  appendSystemText(code, text);
  return std::string(text.view());
}

TEST(SystemError, KnownCodesGiveStrerrorsText) {
  for (const int code : {EPIPE, EIO, EBADF})
    EXPECT_EQ(systemText(static_cast<std::uint32_t>(code)), std::strerror(code));
}

// A system fault always has a text: a message of nothing but line breaks, or
// none at all, gives way to the code's number.
TEST(SystemError, EmptyMessagesGiveTheNumber) {
  struct Case {
    std::string_view message;
    std::string text;
  } cases[] = {
      {"", "system error #32"},           {"\r\n", "system error #32"},     {"\n\n", "system error #32"},
      {"Broken pipe\r\n", "Broken pipe"}, {"Broken\npipe", "Broken\npipe"},
  };
  for (const auto& c : cases) {
    ErrorText text;
    appendSystemMessage(32, c.message, text);
    EXPECT_EQ(text.view(), c.text) << ::testing::PrintToString(std::string(c.message));
  }
}

}  // namespace
}  // namespace nudge
