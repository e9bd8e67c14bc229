#include "requests/dispatch.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "fakes.hpp"
#include "pointer/faults.hpp"
#include "requests/json-encode.hpp"

namespace nudge {
namespace {

using fakes::RecordingInjector;
using Calls = std::vector<std::pair<std::int32_t, std::int32_t>>;

TEST(HandleMove, ReportsTheCountAndTextOfAFailedInjection) {
  const Error loadFailed = Error(PointerFault::loadUser32Failed, 126);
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

}  // namespace
}  // namespace nudge
