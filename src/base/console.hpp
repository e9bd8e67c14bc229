#pragma once

namespace nudge {

// True when standard input is a terminal or console, where a person types
// rather than a client writing frames through a pipe or a file.
bool standardInputIsConsole();

}  // namespace nudge
