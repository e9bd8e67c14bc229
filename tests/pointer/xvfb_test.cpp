// The real host against a real X server: Xvfb, started by each test on a
// display number of its own. XTEST's relative motion is not accelerated
// there, so the pointer lands exactly on the offsets the host accepted.

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>

#include "host-process.hpp"
#include "x-server-posix.hpp"

namespace nudge::pointer_tests {
namespace {

using Position = std::pair<int, int>;
constexpr Position start{300, 300};
// The server has carried out a motion before the host answers; a position
// is still awaited for this long before a test gives up on it.
constexpr auto settleTime = std::chrono::seconds(2);

// Where the pointer is once it has reached the expected position, or when the time is up.
Position pointerOnceAt(const XServer& server, Position expected) {
  const auto deadline = std::chrono::steady_clock::now() + settleTime;
  Position at = server.pointer();
  while (at != expected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    at = server.pointer();
  }
  return at;
}

std::string move(std::string_view id, int dx, int dy) {
  return R"({"id":")" + std::string(id) + R"(","type":"move","dx":)" + std::to_string(dx) + R"(,"dy":)" +
         std::to_string(dy) + "}";
}

class Xvfb : public testing::Test {
 protected:
  void SetUp() override {
    // Where /dev/uinput is writable the host takes it before any display.
    if (::access("/dev/uinput", W_OK) == 0) GTEST_SKIP() << "/dev/uinput is writable: the host would not use X11";
    ASSERT_TRUE(server_.ready());
    ASSERT_TRUE(server_.placePointer(start.first, start.second));
    ASSERT_EQ(server_.pointer(), start);
  }

  XServer server_;
};

TEST_F(Xvfb, AcceptedMovesMoveThePointerByTheirOffsets) {
  HostProcess host(hostBesideTest(), {{"DISPLAY", server_.display()}});
  struct Step {
    int dx, dy;
    const char* answer;
    Position after;
  };
  const Step steps[] = {
      {24, -6, R"({"id":"a","ok":true,"sent":1,"dx":24,"dy":-6})", {324, 294}},
      {-3, -2, R"({"id":"a","ok":true,"sent":1,"dx":-3,"dy":-2})", {321, 292}},
      {-24, 0, R"({"id":"a","ok":true,"sent":1,"dx":-24})", {297, 292}},
      {0, -1, R"({"id":"a","ok":true,"sent":1,"dy":-1})", {297, 291}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(move("a", step.dx, step.dy));
    EXPECT_EQ(host.exchange(move("a", step.dx, step.dy)), step.answer);
    EXPECT_EQ(pointerOnceAt(server_, step.after), step.after);
  }
  EXPECT_EQ(host.finish(), 0);
}

TEST_F(Xvfb, RefusedAndZeroMovesLeaveThePointer) {
  HostProcess host(hostBesideTest(), {{"DISPLAY", server_.display()}});
  struct Case {
    int dx, dy;
    const char* answer;
  };
  const Case cases[] = {
      {1, 1, R"({"id":"r","ok":false,"error":"downward vertical movement is blocked","dx":1,"dy":1})"},
      {0, -7, R"({"id":"r","ok":false,"error":"upward vertical movement exceeds 6 counts","dy":-7})"},
      {25, 0, R"({"id":"r","ok":false,"error":"horizontal movement exceeds 24 counts","dx":25})"},
      {-25, -1, R"({"id":"r","ok":false,"error":"horizontal movement exceeds 24 counts","dx":-25,"dy":-1})"},
      {0, 0, R"({"id":"r","ok":true})"},
  };
  for (const Case& refused : cases) {
    SCOPED_TRACE(move("r", refused.dx, refused.dy));
    EXPECT_EQ(host.exchange(move("r", refused.dx, refused.dy)), refused.answer);
    EXPECT_EQ(server_.pointer(), start);
  }
  // One count left of the start only if nothing before moved the pointer.
  EXPECT_EQ(host.exchange(move("s", -1, 0)), R"({"id":"s","ok":true,"sent":1,"dx":-1})");
  const Position expected{start.first - 1, start.second};
  EXPECT_EQ(pointerOnceAt(server_, expected), expected);
  EXPECT_EQ(host.finish(), 0);
}

TEST_F(Xvfb, TheXcbLibrariesAreMappedByTheFirstAcceptedMoveOnly) {
  HostProcess host(hostBesideTest(), {{"DISPLAY", server_.display()}});
  EXPECT_EQ(host.exchange(R"({"id":"p","type":"ping"})"), R"({"id":"p","ok":true,"protocol":2})");
  EXPECT_EQ(host.exchange(move("r", 1, 1)),
            R"({"id":"r","ok":false,"error":"downward vertical movement is blocked","dx":1,"dy":1})");
  EXPECT_EQ(host.exchange(move("z", 0, 0)), R"({"id":"z","ok":true})");
  EXPECT_TRUE(host.hasModule("/libc.so.6"));
  EXPECT_FALSE(host.hasModule("/libxcb.so.1"));
  EXPECT_FALSE(host.hasModule("/libxcb-xtest.so.0"));

  EXPECT_EQ(host.exchange(move("a", 2, -1)), R"({"id":"a","ok":true,"sent":1,"dx":2,"dy":-1})");
  EXPECT_TRUE(host.hasModule("/libxcb.so.1"));
  EXPECT_TRUE(host.hasModule("/libxcb-xtest.so.0"));
  // Outside a Wayland session neither the portal's nor Wayland's library is loaded.
  EXPECT_FALSE(host.hasModule("/libsystemd.so.0"));
  EXPECT_FALSE(host.hasModule("/libwayland-client.so.0"));
  EXPECT_EQ(host.exchange(move("b", -2, 0)), R"({"id":"b","ok":true,"sent":1,"dx":-2})");
  const Position expected{start.first, start.second - 1};
  EXPECT_EQ(pointerOnceAt(server_, expected), expected);
  EXPECT_EQ(host.finish(), 0);
}

TEST_F(Xvfb, ALostServerIsAnsweredAndANewOneOnTheSameNumberIsUsed) {
  HostProcess host(hostBesideTest(), {{"DISPLAY", server_.display()}});
  EXPECT_EQ(host.exchange(move("1", 4, -4)), R"({"id":"1","ok":true,"sent":1,"dx":4,"dy":-4})");
  const int number = server_.number();
  const std::string display = server_.display();
  server_.kill();

  // The request written into the broken connection, then the connection
  // that cannot be made: both answered, and the host goes on.
  const std::string prefix = std::string(R"({"id":"2","ok":false,"error":"X11 display \")").append(display) + R"(\": )";
  EXPECT_EQ(host.exchange(move("2", 1, 0)), prefix + R"(connection lost: socket, pipe or other stream error","dx":1})");
  const std::string refused = std::string(R"({"id":"3","ok":false,"error":"X11 display \")").append(display) +
                              R"(\": cannot connect: socket, pipe or other stream error","dx":1})";
  EXPECT_EQ(host.exchange(move("3", 1, 0)), refused);
  EXPECT_EQ(host.exchange(R"({"id":"p","type":"ping"})"), R"({"id":"p","ok":true,"protocol":2})");

  XServer again(number);
  ASSERT_TRUE(again.ready());
  ASSERT_TRUE(again.placePointer(start.first, start.second));
  EXPECT_EQ(host.exchange(move("4", -5, -3)), R"({"id":"4","ok":true,"sent":1,"dx":-5,"dy":-3})");
  const Position expected{start.first - 5, start.second - 3};
  EXPECT_EQ(pointerOnceAt(again, expected), expected);
  EXPECT_EQ(host.finish(), 0);
}

TEST(XvfbWithoutXtest, MovesAreAnsweredWithTheMissingExtension) {
  if (::access("/dev/uinput", W_OK) == 0) GTEST_SKIP() << "/dev/uinput is writable: the host would not use X11";
  XServer server(std::nullopt, "-extension XTEST");
  ASSERT_TRUE(server.ready());
  HostProcess host(hostBesideTest(), {{"DISPLAY", server.display()}});
  const std::string answer = std::string(R"({"id":"x","ok":false,"error":"X11 display \")").append(server.display()) +
                             R"(\": the server has no XTEST extension","dx":1})";
  EXPECT_EQ(host.exchange(move("x", 1, 0)), answer);
  EXPECT_EQ(host.exchange(move("x", 1, 0)), answer);
  EXPECT_EQ(host.finish(), 0);
}

TEST(NoDisplay, MovesAreAnsweredWithWhatIsMissing) {
  if (::access("/dev/uinput", W_OK) == 0) GTEST_SKIP() << "/dev/uinput is writable";
  HostProcess host(hostBesideTest(), {{"DISPLAY", std::nullopt}});
  const std::string answer = host.exchange(move("n", 1, 0));
  const std::string head = R"({"id":"n","ok":false,"error":"pointer injection needs write access to /dev/uinput ()";
  const std::string tail = R"x() or an X11 display (DISPLAY is not set)","dx":1})x";
  EXPECT_TRUE(answer.starts_with(head) && answer.ends_with(tail) && answer.size() > head.size() + tail.size())
      << answer;
  EXPECT_FALSE(host.hasModule("/libxcb.so.1"));
  EXPECT_EQ(host.finish(), 0);
}

}  // namespace
}  // namespace nudge::pointer_tests
