// Any bytes as a response's id: the writer's body must be canonical, and
// reading it back with the request decoder must give the same text, with
// each byte that is not part of well-formed UTF-8 turned into one U+FFFD.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "checks.hpp"
#include "requests/json-decode.hpp"
#include "requests/json-encode.hpp"

using nudge::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view id(reinterpret_cast<const char*>(data), size);
  std::size_t invalidBytes = 0;
  const std::string expected = nudge::fuzz::replaceInvalid(id, &invalidBytes);

  nudge::response answer;
  answer.ID = std::string(id);
  const std::string encoded = nudge::encodeResponse(answer);
  check(encoded.size() <= nudge::encodedSizeBound(answer, nudge::describe(answer.Error).view()),
        "the encoded body outgrows its bound", encoded);

  const auto parsed = nudge::fuzz::readResponse(encoded);
  check(parsed.id.value_or("") == expected, "the id does not read back", encoded);
  check(parsed.escapedReplacements == invalidBytes, "not one \\ufffd per invalid byte", encoded);
  check(parsed.ok && !parsed.error && !parsed.sent && !parsed.dx && !parsed.dy && !parsed.protocol,
        "fields that were not set", encoded);

  // The host's own decoder reads the body as a request: "ok" is ignored.
  nudge::request decoded;
  const nudge::Error fault = nudge::decodeRequest(encoded, decoded);
  check(!fault, "the encoded body does not decode", nudge::describe(fault).view());
  check(decoded.ID == expected, "the decoder reads another id", encoded);
  return 0;
}
