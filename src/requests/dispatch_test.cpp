#include "requests/dispatch.hpp"

#include <gtest/gtest.h>

#include <string>

#include "fakes.hpp"
#include "requests/json-encode.hpp"

namespace nudge {
namespace {

using fakes::RecordingInjector;

TEST(Handle, AnswersEachBodyByteExact) {
  struct Case {
    std::string body;
    std::string answer;
  } cases[] = {
      {R"({"id":"1","type":"ping"})", R"({"id":"1","ok":true,"protocol":2})"},
      {R"({"type":"ping"})", R"({"ok":true,"protocol":2})"},
      // Offsets of a ping are decoded but neither used nor echoed.
      {R"({"type":"ping","dx":5,"dy":-1})", R"({"ok":true,"protocol":2})"},
      {R"({"ID":"b","Type":"ping"})", R"({"id":"b","ok":true,"protocol":2})"},
      {R"({"id":"<a&b>","type":"ping"})", R"({"id":"\u003ca\u0026b\u003e","ok":true,"protocol":2})"},
      {R"({"id":"l\nf","type":"ping"})", R"({"id":"l\nf","ok":true,"protocol":2})"},
      {R"({"id":"\u0001","type":"ping"})", R"({"id":"\u0001","ok":true,"protocol":2})"},
      // The type is compared byte for byte.
      {R"({"id":"a","type":"PING"})", R"({"id":"a","ok":false,"error":"unsupported message type"})"},
      {R"({"type":"ping "})", R"({"ok":false,"error":"unsupported message type"})"},
      {R"({"type":"pin"})", R"({"ok":false,"error":"unsupported message type"})"},
      {R"({"type":"Move","dx":1,"dy":0})", R"({"ok":false,"error":"unsupported message type"})"},
      {R"({"type":"moves","dx":1,"dy":0})", R"({"ok":false,"error":"unsupported message type"})"},
      {R"({"type":" move","dx":1,"dy":0})", R"({"ok":false,"error":"unsupported message type"})"},
      {R"({"type":""})", R"({"ok":false,"error":"unsupported message type"})"},
      {R"({"type":"ping\u0000"})", R"({"ok":false,"error":"unsupported message type"})"},
      {R"({})", R"({"ok":false,"error":"unsupported message type"})"},
      {R"(null)", R"({"ok":false,"error":"unsupported message type"})"},
      {R"({"id":"z"})", R"({"id":"z","ok":false,"error":"unsupported message type"})"},
      // A body that fails to decode echoes nothing, not even a good id.
      {R"({"type":"ping"}x)",
       R"({"ok":false,"error":"invalid JSON: invalid character 'x' after top-level value at offset 15"})"},
      {R"({"id":"c")", R"({"ok":false,"error":"invalid JSON: unexpected end of input at offset 9"})"},
  };
  for (const auto& c : cases) {
    RecordingInjector injector;
    EXPECT_EQ(encodeResponse(handle(c.body, injector)), c.answer) << c.body;
    EXPECT_TRUE(injector.calls.empty()) << c.body;
  }
}

TEST(Handle, RefusesBodiesThatAreNotRequestsWithoutEchoingTheId) {
  for (std::string body : {
           R"({"type":"ping","dx":1.5})",
           R"({"id":5,"type":"ping"})",
           R"({"id":"k","type":"move","dx":1.5,"dy":0})",
           R"({"id":"k","type":"move","dx":2147483648,"dy":0})",
           R"({"id":"k","type":"ping"} {})",
           R"(["ping"])",
           R"("ping")",
           "",
       }) {
    RecordingInjector injector;
    const response answer = handle(body, injector);
    const std::string encoded = encodeResponse(answer);
    EXPECT_TRUE(encoded.starts_with(R"({"ok":false,"error":"invalid JSON: )")) << body << " -> " << encoded;
    EXPECT_TRUE(answer.ID.empty() && answer.Sent == 0 && answer.DX == 0 && answer.DY == 0 && answer.Protocol == 0)
        << body << " -> " << encoded;
    EXPECT_TRUE(injector.calls.empty()) << body;
  }
}

}  // namespace
}  // namespace nudge
