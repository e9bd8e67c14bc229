// nudge-host: answers framed JSON requests on standard input with framed
// responses on standard output, moving the pointer for accepted "move"
// requests. Command-line arguments are ignored.

#include <string_view>

#include "base/console.hpp"
#include "base/standard-streams.hpp"
#include "host/serve.hpp"
#include "pointer/injector.hpp"

namespace {

// For a person who starts the host at a terminal or console: no browser
// does, so this line never reaches a client, and standard output stays
// frames only.
constexpr std::string_view consoleHint =
    "nudge-host: the native-messaging host a browser extension starts to move the pointer; it reads frames "
    "(a 4-byte length, then JSON), not typed lines. How to use it: README.md; to try it by hand: "
    "nudge-frames encode | nudge-host | nudge-frames decode\n";

}  // namespace

int main() {
  const nudge::StandardStreams streams = nudge::standardStreams();
  if (nudge::standardInputIsConsole()) static_cast<void>(streams.error.write(consoleHint));
  nudge::serve(streams.input, streams.output, streams.error, nudge::systemInjector());
  return 0;
}
