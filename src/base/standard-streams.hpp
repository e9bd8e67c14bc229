#pragma once

#include "base/error.hpp"
#include "base/stream.hpp"

namespace nudge {

// The process's standard input, output and error as raw byte streams: no
// buffering, no newline or code-page translation. The first call also readies
// the process for them (on POSIX a closed output must be a reported write
// failure, not a fatal SIGPIPE). On POSIX each call also opens /dev/null on
// any of descriptors 0 to 2 that is closed, so that nothing the program opens
// afterwards becomes one: call it before opening anything.
struct StandardStreams {
  Reader& input;
  Writer& output;
  Writer& error;
};
StandardStreams standardStreams();

}  // namespace nudge
