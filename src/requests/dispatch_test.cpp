#include "requests/dispatch.hpp"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "exchanges.hpp"
#include "fakes.hpp"
#include "pointer/faults.hpp"
#include "requests/json-encode.hpp"

namespace nudge {
namespace {

using fakes::RecordingInjector;
using Calls = std::vector<std::pair<std::int32_t, std::int32_t>>;

// The offset a response echoes under key, 0 when it has none. The last
// occurrence is the key itself: dx and dy come after the id.
std::int32_t echoed(std::string_view response, std::string_view key) {
  std::string marker(1, '"');
  marker.append(key).append("\":");
  const auto at = response.rfind(marker);
  return at == std::string_view::npos ? 0 : std::stoi(std::string(response.substr(at + marker.size())));
}

// Every request body of the corpus, answered through a recording injector,
// which inserts the event as Windows does. Only an accepted move reaches it,
// once, with the offsets the answer echoes.
TEST(Handle, AnswersEveryExchangeOfTheCorpus) {
  for (const auto& exchange : exchanges::bodies(exchanges::Injection::injected)) {
    RecordingInjector injector;
    EXPECT_EQ(encodeResponse(handle(exchange.request, injector)), exchange.response) << exchange.files;
    decltype(injector.calls) expected;
    if (exchange.injects) expected.emplace_back(echoed(exchange.response, "dx"), echoed(exchange.response, "dy"));
    EXPECT_EQ(injector.calls, expected) << exchange.files;
  }
}

// No frame carries an empty body, but handle answers one like any other
// body that is not JSON.
TEST(Handle, AnswersAnEmptyBodyAsInvalidJSON) {
  RecordingInjector injector;
  EXPECT_TRUE(encodeResponse(handle("", injector)).starts_with(R"({"ok":false,"error":"invalid JSON: )"));
  EXPECT_TRUE(injector.calls.empty());
}

TEST(Handle, ReportsTheCountAndTextOfAFailedInjection) {
  const Error loadFailed = Error(BaseFault::libraryUnavailable, 126).withDetail("load user32.dll");
  struct Case {
    Injection result;
    std::string answer;
  } cases[] = {
      {{0, Error(PointerFault::eventNotInserted)},
       R"({"id":"f","ok":false,"error":"SendInput did not insert the event","dx":-2,"dy":-3})"},
      {{0, loadFailed},
       R"({"id":"f","ok":false,"error":")" + std::string(describe(loadFailed).view()) + R"(","dx":-2,"dy":-3})"},
      // The count is passed on whatever the outcome.
      {{3, Error(PointerFault::eventNotInserted)},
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

// Responses with a small size bound are encoded on the stack, the others in
// a buffer kept between responses: around the switch, and in a buffer that grows
// or still holds a longer body, every body must come out whole.
TEST(Respond, BodiesAroundTheStackBufferSizeComeOutWhole) {
  ResponseBuffer buffer;
  for (std::size_t step = 0; step < 240; ++step) {
    const std::size_t idBytes = step < 120 ? 100 + step : 220 - (step - 120);  // up, then down
    // The id ends in a character that is escaped, so the body outgrows a buffer at the very end.
    const std::string body = R"({"id":")" + std::string(idBytes - 1, 'x') + R"(<","type":"ping"})";
    fakes::RecordingInjector injector;
    const std::span<const char> answer = respond(body, injector, buffer);
    EXPECT_EQ(std::string(answer.begin(), answer.end()), encodeResponse(handle(body, injector)))
        << "id of " << idBytes << " bytes";
  }
}

}  // namespace
}  // namespace nudge
