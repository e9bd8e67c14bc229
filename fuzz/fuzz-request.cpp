// One request body through the dispatcher, with an injector that records.
// The response must read back as one canonical compact object, "ok" must be
// true exactly when "error" is absent, and the injector may only see one
// accepted, non-zero move inside the envelope.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "checks.hpp"
#include "fakes.hpp"
#include "framing/frame.hpp"
#include "pointer/faults.hpp"
#include "pointer/move.hpp"
#include "requests/dispatch.hpp"
#include "requests/json-encode.hpp"

namespace {

using nudge::fuzz::check;

const nudge::Error injectionFault(nudge::PointerFault::eventNotInserted);
constexpr std::string_view injectionFaultWords = "SendInput did not insert the event";

bool insideEnvelope(std::int64_t dx, std::int64_t dy) {
  return dx >= -nudge::maximumDeltaCounts && dx <= nudge::maximumDeltaCounts && dy >= -nudge::maximumUpwardCounts &&
         dy <= 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > nudge::maximumMessageBytes) return 0;  // no frame carries such a body
  const std::string_view body(reinterpret_cast<const char*>(data), size);

  // Some inputs meet an injector that fails, so that path is checked too;
  // the choice depends on the size only, to keep the body itself free.
  nudge::fakes::RecordingInjector injector;
  const bool injectionFails = size % 5 == 0;
  if (injectionFails) injector.result = {0, injectionFault};

  const nudge::response answer = nudge::handle(body, injector);
  const std::string encoded = nudge::encodeResponse(answer);
  check(encoded.size() <= nudge::encodedSizeBound(answer, nudge::describe(answer.Error).view()),
        "the encoded body outgrows its bound", encoded);
  const auto parsed = nudge::fuzz::readResponse(encoded);

  check(parsed.ok == answer.ok(), "\"ok\" differs from the response", encoded);
  check(parsed.ok == !parsed.error, "\"ok\" is not true exactly when \"error\" is absent", encoded);
  check(parsed.escapedReplacements == 0, "a decoded id still held invalid UTF-8", encoded);
  check(parsed.id.value_or("") == answer.ID, "\"id\" does not read back", encoded);

  if (parsed.protocol) {
    check(*parsed.protocol == 2 && parsed.ok, "\"protocol\" outside a successful ping", encoded);
    check(!parsed.sent && !parsed.dx && !parsed.dy, "a ping answer with move fields", encoded);
  }
  if (parsed.error && parsed.error->starts_with("invalid JSON: ")) {
    check(!parsed.id && !parsed.dx && !parsed.dy && !parsed.sent, "an undecodable body echoed fields", encoded);
  }

  const std::int64_t dx = parsed.dx.value_or(0), dy = parsed.dy.value_or(0);
  const std::string_view error = parsed.error ? std::string_view(*parsed.error) : std::string_view();
  if (error == "downward vertical movement is blocked") check(dy > 0, "a refusal that does not apply", encoded);
  if (error == "upward vertical movement exceeds 6 counts")
    check(dy < -nudge::maximumUpwardCounts, "a refusal that does not apply", encoded);
  if (error == "horizontal movement exceeds 24 counts")
    check(!insideEnvelope(dx, dy) && dy <= 0 && dy >= -nudge::maximumUpwardCounts, "a refusal that does not apply",
          encoded);

  check(injector.calls.size() <= 1, "more than one injection for one request", encoded);
  if (injector.calls.empty()) {
    check(!parsed.sent, "\"sent\" without an injection", encoded);
    check(!(parsed.ok && (parsed.dx || parsed.dy)), "an accepted non-zero move was not injected", encoded);
  } else {
    const auto [injectedX, injectedY] = injector.calls.front();
    check(insideEnvelope(injectedX, injectedY), "an injection outside the envelope", encoded);
    check(injectedX != 0 || injectedY != 0, "an injection of (0, 0)", encoded);
    check(injectedX == dx && injectedY == dy, "the injected move differs from the echoed one", encoded);
    check(!parsed.protocol, "an injection for a ping", encoded);
    if (injectionFails)
      check(!parsed.ok && error == injectionFaultWords && !parsed.sent, "a failed injection not reported", encoded);
    else
      check(parsed.ok && parsed.sent == 1, "a performed injection not reported", encoded);
  }
  return 0;
}
