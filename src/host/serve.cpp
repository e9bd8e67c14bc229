#include "host/serve.hpp"

#include "framing/frame.hpp"
#include "requests/dispatch.hpp"

namespace nudge {
namespace {

// One line: the text and a line feed, in a single write.
void report(Writer& diagnostics, const Error& fault) {
  ErrorText line = describe(fault);
  line.append('\n');
  // Nothing is left to tell anyone if even this fails.
  static_cast<void>(diagnostics.write(line.view()));
}

}  // namespace

void serve(Reader& input, Writer& output, Writer& diagnostics, Injector& injector) {
  ResponseBuffer buffer;
  for (;;) {
    auto payload = readMessage(input);
    if (!payload) {
      if (!payload.error().endsInput()) report(diagnostics, payload.error());
      return;
    }
    if (Error fault = writeMessage(output, respond(payload->view(), injector, buffer))) {
      report(diagnostics, fault);
      return;
    }
  }
}

}  // namespace nudge
