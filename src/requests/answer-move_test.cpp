#include "requests/dispatch.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "fakes.hpp"
#include "requests/json-encode.hpp"

namespace nudge {
namespace {

using fakes::RecordingInjector;
using Calls = std::vector<std::pair<std::int32_t, std::int32_t>>;

TEST(HandleMove, AnswersMovesByteExact) {
  struct Case {
    std::string body;
    std::string answer;
    Calls injected;
  } cases[] = {
      {R"({"id":"m","type":"move","dx":24,"dy":-6})", R"({"id":"m","ok":true,"sent":1,"dx":24,"dy":-6})", {{24, -6}}},
      {R"({"id":"7","type":"move","dx":-3,"dy":-2})", R"({"id":"7","ok":true,"sent":1,"dx":-3,"dy":-2})", {{-3, -2}}},
      {R"({"type":"move","dx":0,"dy":-1})", R"({"ok":true,"sent":1,"dy":-1})", {{0, -1}}},
      {R"({"id":"m","type":"move","dx":0,"dy":0})", R"({"id":"m","ok":true})", {}},
      {R"({"id":"m","type":"move","dx":-0,"dy":0})", R"({"id":"m","ok":true})", {}},
      // Refused moves echo what was asked.
      {R"({"id":"m","type":"move","dx":25,"dy":0})",
       R"({"id":"m","ok":false,"error":"horizontal movement exceeds 24 counts","dx":25})",
       {}},
      {R"({"id":"m","type":"move","dx":-25,"dy":-1})",
       R"({"id":"m","ok":false,"error":"horizontal movement exceeds 24 counts","dx":-25,"dy":-1})",
       {}},
      {R"({"id":"m","type":"move","dx":100,"dy":1})",
       R"({"id":"m","ok":false,"error":"downward vertical movement is blocked","dx":100,"dy":1})",
       {}},
      {R"({"id":"m","type":"move","dx":100,"dy":-7})",
       R"({"id":"m","ok":false,"error":"upward vertical movement exceeds 6 counts","dx":100,"dy":-7})",
       {}},
      {R"({"type":"move","dx":0,"dy":2147483647})",
       R"({"ok":false,"error":"downward vertical movement is blocked","dy":2147483647})",
       {}},
      // Both offsets are required; one given alone is not echoed.
      {R"({"id":"m","type":"move","dx":3})", R"({"id":"m","ok":false,"error":"move requires integer dx and dy"})", {}},
      {R"({"id":"m","type":"move","dx":3,"dy":null})",
       R"({"id":"m","ok":false,"error":"move requires integer dx and dy"})",
       {}},
      {R"({"id":"m","type":"move","dy":-1})", R"({"id":"m","ok":false,"error":"move requires integer dx and dy"})", {}},
      {R"({"type":"move"})", R"({"ok":false,"error":"move requires integer dx and dy"})", {}},
      {R"({"type":"move","dx":1,"dy":-1,"dx":null})", R"({"ok":false,"error":"move requires integer dx and dy"})", {}},
      // Offsets that are not 32-bit integers make the body invalid.
      {R"({"id":"m","type":"move","dx":1.5,"dy":0})", "", {}},
      {R"({"id":"m","type":"move","dx":"1","dy":0})", "", {}},
  };
  for (const auto& c : cases) {
    RecordingInjector injector;
    const std::string encoded = encodeResponse(handle(c.body, injector));
    if (c.answer.empty())
      EXPECT_TRUE(encoded.starts_with(R"({"ok":false,"error":"invalid JSON: )")) << c.body << " -> " << encoded;
    else
      EXPECT_EQ(encoded, c.answer) << c.body;
    EXPECT_EQ(injector.calls, c.injected) << c.body;
  }
}

TEST(HandleMove, ReportsTheCountAndTextOfAFailedInjection) {
  const Error loadFailed = Error::system(126).in(ErrorContext::loadUser32);
  struct Case {
    Injection result;
    std::string answer;
  } cases[] = {
      {{0, Error(ErrorCode::eventNotInserted)},
       R"({"id":"f","ok":false,"error":"SendInput did not insert the event","dx":-2,"dy":-3})"},
      {{0, loadFailed},
       R"({"id":"f","ok":false,"error":")" + std::string(describe(loadFailed).view()) + R"(","dx":-2,"dy":-3})"},
      // The count is passed on whatever the outcome.
      {{3, Error(ErrorCode::eventNotInserted)},
       R"({"id":"f","ok":false,"error":"SendInput did not insert the event","sent":3,"dx":-2,"dy":-3})"},
      {{1, {}}, R"({"id":"f","ok":true,"sent":1,"dx":-2,"dy":-3})"},
  };
  for (const auto& c : cases) {
    RecordingInjector injector;
    injector.result = c.result;
    EXPECT_EQ(encodeResponse(handle(R"({"id":"f","type":"move","dx":-2,"dy":-3})", injector)), c.answer);
    EXPECT_EQ(injector.calls, (Calls{{-2, -3}}));
  }
}

}  // namespace
}  // namespace nudge
