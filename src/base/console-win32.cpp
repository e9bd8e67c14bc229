#include "base/console.hpp"
#include "base/system-calls-win32.hpp"

namespace nudge {

// The NUL device is a character device too, but only a console has a mode.
bool standardInputIsConsole() {
  const SystemCalls& calls = systemCalls();
  const HANDLE input = calls.getStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  return calls.getFileType(input) == FILE_TYPE_CHAR && calls.getConsoleMode(input, &mode);
}

}  // namespace nudge
