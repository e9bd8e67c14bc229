// nudge-host: answers framed JSON requests on standard input with framed
// responses on standard output, moving the pointer for accepted "move"
// requests. Command-line arguments are ignored.

#include "base/standard-streams.hpp"
#include "host/serve.hpp"
#include "pointer/injection.hpp"

int main() {
  const nudge::StandardStreams streams = nudge::standardStreams();
  nudge::serve(streams.input, streams.output, streams.error, nudge::systemInjector());
  return 0;
}
