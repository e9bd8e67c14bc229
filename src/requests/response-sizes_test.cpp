// Responses with a small size bound are encoded on the stack, the others in
// a room kept between responses: around the switch, and in a room that grows
// or still holds a longer body, every body must come out whole.

#include <gtest/gtest.h>

#include "fakes.hpp"
#include "requests/dispatch.hpp"
#include "requests/json-encode.hpp"

namespace nudge {
namespace {

TEST(Respond, BodiesAroundTheStackBufferSizeComeOutWhole) {
  ResponseRoom room;
  for (std::size_t step = 0; step < 240; ++step) {
    const std::size_t idBytes = step < 120 ? 100 + step : 220 - (step - 120);  // up, then down
    // The id ends in a character that is escaped, so the body outgrows a buffer at the very end.
    const std::string body = R"({"id":")" + std::string(idBytes - 1, 'x') + R"(<","type":"ping"})";
    fakes::RecordingInjector injector;
    const std::span<const char> answer = respond(body, injector, room);
    EXPECT_EQ(std::string(answer.begin(), answer.end()), encodeResponse(handle(body, injector)))
        << "id of " << idBytes << " bytes";
  }
}

}  // namespace
}  // namespace nudge
