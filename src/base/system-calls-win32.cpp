#include "base/system-calls-win32.hpp"

namespace nudge {

SystemCalls& systemCalls() {
  static SystemCalls calls{GetStdHandle, ReadFile, WriteFile, LoadLibraryExW, GetProcAddress};
  return calls;
}

}  // namespace nudge
