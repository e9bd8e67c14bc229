#include "requests/dispatch.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "exchanges.hpp"
#include "fakes.hpp"
#include "requests/json-encode.hpp"

namespace nudge {
namespace {

using fakes::RecordingInjector;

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

}  // namespace
}  // namespace nudge
