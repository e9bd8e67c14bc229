#include <unistd.h>

#include "base/console.hpp"
#include "base/system-calls-posix.hpp"

namespace nudge {

bool standardInputIsConsole() { return systemCalls().isatty(STDIN_FILENO) == 1; }

}  // namespace nudge
