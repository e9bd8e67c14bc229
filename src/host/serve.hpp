#pragma once

#include "base/stream.hpp"
#include "pointer/injector.hpp"

namespace nudge {

// The host loop: reads request frames from input and writes one response
// frame to output for each, in order, until input ends (quietly, also inside
// a frame) or a frame has an invalid length or a stream fails (then with the
// error's text and a line feed on diagnostics).
void serve(Reader& input, Writer& output, Writer& diagnostics, Injector& injector);

}  // namespace nudge
