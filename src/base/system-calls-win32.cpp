#include "base/system-calls-win32.hpp"

namespace nudge {

SystemCalls& systemCalls() {
  static SystemCalls calls{GetStdHandle,   ReadFile,    WriteFile,     LoadLibraryExW,
                           GetProcAddress, GetFileType, GetConsoleMode};
  return calls;
}

}  // namespace nudge
