// Whether standard input is a console, as the system answers for each kind
// of handle a program can be given.

#include <gtest/gtest.h>

#include "base/console.hpp"
#include "base/system-calls-win32.hpp"
#include "system-calls-override.hpp"

namespace nudge {
namespace {

struct Case {
  const char* name;
  DWORD fileType;
  BOOL hasConsoleMode;
  bool console;
};

DWORD answeredType = FILE_TYPE_UNKNOWN;
BOOL answeredMode = FALSE;
HANDLE askedHandle = nullptr;

HANDLE WINAPI fakeStdHandle(DWORD which) {
  return which == STD_INPUT_HANDLE ? reinterpret_cast<HANDLE>(0x1234) : INVALID_HANDLE_VALUE;
}
DWORD WINAPI fakeFileType(HANDLE file) {
  askedHandle = file;
  return answeredType;
}
BOOL WINAPI fakeConsoleMode(HANDLE console, LPDWORD mode) {
  if (console != askedHandle) return FALSE;
  *mode = ENABLE_LINE_INPUT;
  return answeredMode;
}

TEST(Console, OnlyACharacterDeviceWithAConsoleModeIsAConsole) {
  const Case cases[] = {
      {"console", FILE_TYPE_CHAR, TRUE, true},        {"NUL device", FILE_TYPE_CHAR, FALSE, false},
      {"pipe", FILE_TYPE_PIPE, FALSE, false},         {"file", FILE_TYPE_DISK, FALSE, false},
      {"no handle", FILE_TYPE_UNKNOWN, FALSE, false},
  };
  const doubles::SystemCallsOverride restore;
  systemCalls().getStdHandle = fakeStdHandle;
  systemCalls().getFileType = fakeFileType;
  systemCalls().getConsoleMode = fakeConsoleMode;
  for (const Case& c : cases) {
    answeredType = c.fileType;
    answeredMode = c.hasConsoleMode;
    EXPECT_EQ(standardInputIsConsole(), c.console) << c.name;
  }
}

}  // namespace
}  // namespace nudge
