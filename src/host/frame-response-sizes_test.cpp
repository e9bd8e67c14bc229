// writeMessage encodes responses with a small size bound on the stack and
// the others in a room kept between responses: around the switch, and in a
// room that grows or still holds a longer body, every body must come out
// whole.

#include <gtest/gtest.h>

#include "fakes.hpp"
#include "host/frame.hpp"
#include "requests/json-encode.hpp"

namespace nudge {
namespace {

TEST(WriteMessage, BodiesAroundTheStackBufferSizeComeOutWhole) {
  ResponseRoom room;
  for (std::size_t step = 0; step < 240; ++step) {
    const std::size_t idBytes = step < 120 ? 100 + step : 220 - (step - 120);  // up, then down
    response echo;
    echo.ID = std::string(idBytes, 'x');
    echo.ID.back() = '<';  // escaped late, so the body outgrows a buffer at the very end
    fakes::RecordingWriter writer;
    ASSERT_FALSE(writeMessage(writer, echo, room));
    ASSERT_EQ(writer.writes.size(), 2u);
    const std::string expected = encodeResponse(echo);
    EXPECT_EQ(writer.writes[1], expected) << "id of " << idBytes << " bytes";
    const auto size = static_cast<std::uint32_t>(expected.size());
    EXPECT_EQ(writer.writes[0], std::string({static_cast<char>(size & 0xFF), static_cast<char>(size >> 8), '\0', '\0'}));
  }
}

}  // namespace
}  // namespace nudge
