// The virtual pointer through the system-call table, against a compositor
// played by the stand-in of libwayland-client
// (tests/support/fake-desktop-linux.hpp): what it binds and creates, one
// motion and frame per move, and every wait bounded.

#include "pointer/virtual-pointer-linux.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/system-calls-posix.hpp"
#include "fake-desktop-linux.hpp"
#include "pointer/faults.hpp"
#include "silent-peer-linux.hpp"
#include "system-calls-override.hpp"

namespace nudge {
namespace {

// Checks VirtualPointer's open and inject by the exact log of calls a fake desktop records, along
// with each fault's code and text. The fixture installs a system-call table answered by desktop_,
// and each test drives a pointer and empties the log between steps, so a list shows one step's
// calls in order. The last test leaves the fixture aside and meets real sockets, with only the
// environment replaced.
class Virtual : public testing::Test {
 protected:
  void SetUp() override {
    // The table holds plain functions, so its lambdas cannot capture the fixture and reach the
    // desktop through this global. A pointer must therefore be gone before TearDown clears it, as
    // one local to the test body is.
    fakes::desktop = &desktop_;
    SystemCalls calls = fakes::withDesktop(systemCalls());
    // WAYLAND_SOCKET gets null, which sends connect() down the path that builds a socket name
    // itself.
    calls.getenv = [](const char* name) -> char* {
      static char display[] = "wayland-1";
      static char folder[] = "/run/user/1";
      if (std::string(name) == "WAYLAND_DISPLAY") return display;
      return std::string(name) == "XDG_RUNTIME_DIR" ? folder : nullptr;
    };
    // Descriptors here are the fake's own numbers, such as 40, so a real close could hit one the
    // test process is using.
    calls.close = [](int fd) -> int {
      fakes::desktop->calls.push_back("close " + std::to_string(fd));
      return 0;
    };
    // The clock stands still, so no deadline shrinks between waits and each poll is logged with
    // the full 10000 ms.
    calls.clock_gettime = [](clockid_t, timespec* now) -> int {
      *now = {};
      return 0;
    };
    systemCalls() = calls;
  }
  void TearDown() override { fakes::desktop = nullptr; }

  // The answer's text; its code is kept in code_.
  std::string answer(const Injection& outcome) {
    EXPECT_EQ(outcome.count, outcome.error ? 0u : 1u);
    code_ = outcome.error.code();
    return outcome.error ? std::string(describe(outcome.error).view()) : "sent";
  }
  // Taking the log also empties it; a bare call discards what earlier steps left.
  std::vector<std::string> calls() { return std::exchange(desktop_.calls, {}); }

  doubles::SystemCallsOverride saved_;
  fakes::Desktop desktop_;
  FaultCode code_;
};

const std::string connect = "socket /run/user/1/wayland-1";
const std::string wait = "poll 10000";  // each round trip

TEST_F(Virtual, OpeningBindsTheManagerAndTheSeatAndCreatesOnePointer) {
  VirtualPointer pointer;
  EXPECT_FALSE(pointer.open(fakes::moveDeadline()));
  // The first wait brings the globals' names that the binds need; the second confirms the
  // creation.
  EXPECT_EQ(calls(), (std::vector<std::string>{"dlopen libwayland-client.so.0", connect, "wayland connect 40", wait,
                                               "bind zwlr_virtual_pointer_manager_v1 1", "bind wl_seat 1",
                                               "create_virtual_pointer", wait}));
  // Open: nothing more until a move.
  EXPECT_FALSE(pointer.open(fakes::moveDeadline()));
  EXPECT_EQ(calls(), std::vector<std::string>{});
}

TEST_F(Virtual, ACompositorWithoutTheManagerOrTheLibraryIsAnswered) {
  desktop_.compositor.offers = false;
  VirtualPointer pointer;
  const Error fault = pointer.open(fakes::moveDeadline());
  EXPECT_EQ(fault.code(), PointerFault::compositorUnavailable);
  EXPECT_EQ(describe(fault).view(),
            "Wayland display \"wayland-1\": the compositor does not offer zwlr_virtual_pointer_manager_v1");
  // managerName_ is still 0 after one round trip, so open closes the connection before any bind.
  EXPECT_EQ(calls(), (std::vector<std::string>{"dlopen libwayland-client.so.0", connect, "wayland connect 40", wait,
                                               "wayland close"}));

  desktop_ = {};
  desktop_.missing = {"libwayland-client.so.0"};
  // A new pointer is needed: the first keeps its functions after close, so its bind would return
  // before loading anything.
  VirtualPointer unloaded;
  EXPECT_EQ(answer(unloaded.inject(1, 0, fakes::moveDeadline())),
            "load libwayland-client.so.0: libwayland-client.so.0: cannot open shared object file: No such file or "
            "directory");
  EXPECT_EQ(code_, BaseFault::libraryUnavailable);
}

TEST_F(Virtual, EachMoveIsOneMotionAndAFrameAndALostCompositorIsAnsweredThenConnectedAgain) {
  VirtualPointer pointer;
  EXPECT_EQ(answer(pointer.inject(24, -6, fakes::moveDeadline())), "sent");

  // One motion and one frame per move, on the connection made.
  calls();
  EXPECT_EQ(answer(pointer.inject(-3, -2, fakes::moveDeadline())), "sent");
  // Request 4 is the frame's opcode. The motion travels in 24.8 fixed point, -3 as -768, and is
  // logged in counts.
  EXPECT_EQ(calls(), (std::vector<std::string>{"motion -3 -2", "request 4", wait}));

  desktop_.compositor.lost = true;
  EXPECT_EQ(answer(pointer.inject(5, -6, fakes::moveDeadline())),
            "Wayland display \"wayland-1\": connection lost (Broken pipe); the next move connects again");
  EXPECT_EQ(code_, PointerFault::compositorLost);

  desktop_.compositor.lost = false;
  calls();
  EXPECT_EQ(answer(pointer.inject(5, -6, fakes::moveDeadline())), "sent");
  const std::vector<std::string> made = calls();
  // The log starts at the socket, not at dlopen, because close() drops the connection but keeps
  // the bound functions.
  EXPECT_EQ(made.front(), connect);
  EXPECT_EQ(made.back(), wait);

  // A compositor that stops answering: the move waits for the bound, no longer.
  desktop_.compositor.silent = true;
  EXPECT_EQ(answer(pointer.inject(1, 0, fakes::moveDeadline())),
            "Wayland display \"wayland-1\": the compositor did not answer within 10 s; the next move connects again");
  EXPECT_EQ(code_, PointerFault::compositorUnanswered);
  // Motion and frame are marshalled before the wait, so a count of 0 means unconfirmed, not
  // unsent.
  EXPECT_EQ(calls(), (std::vector<std::string>{"motion 1 0", "request 4", wait, "wayland close"}));
}

// A compositor that never answers, on the real system: a socket in the
// runtime folder that takes the connection and never reads it, or whose
// backlog is full. Each move is answered by its deadline.
TEST(VirtualSilentCompositor, IsAnsweredByTheMovesDeadlineEachMove) {
  // Static, so that the captureless lambda below can name it.
  static std::string folder;
  char made[] = "/tmp/nudge-wayland-XXXXXX";
  ASSERT_NE(::mkdtemp(made), nullptr);
  folder = made;
  doubles::SystemCallsOverride saved;
  systemCalls().getenv = [](const char* variable) -> char* {
    static char display[] = "silent-0";
    if (std::string(variable) == "WAYLAND_DISPLAY") return display;
    return std::string(variable) == "XDG_RUNTIME_DIR" ? folder.data() : nullptr;
  };
  struct Case {
    bool full;
    const char* error;
  };
  // The first case connects and then times out in roundTrip; the second times out in
  // connectWithin, before the library is given a socket.
  const Case cases[] = {
      {false, "Wayland display \"silent-0\": the compositor did not answer within 1 s; the next move connects again"},
      {true, "Wayland display \"silent-0\": the compositor did not accept the connection within 1 s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    fakes::SilentListener compositor(folder + "/silent-0", false, c.full);
    VirtualPointer pointer;
    // The second move shows that a failed one leaves no display behind and that connecting again
    // is bounded too.
    for (int move = 0; move < 2; ++move) {
      fakes::Stopwatch watch;
      const Error fault = pointer.open(Deadline::in(fakes::silentBoundMilliseconds));
      if (fault.code() == BaseFault::libraryUnavailable) GTEST_SKIP() << describe(fault).view();
      EXPECT_EQ(fault.code(), PointerFault::compositorUnanswered);
      EXPECT_EQ(describe(fault).view(), c.error);
      // Connecting and the round trips share one deadline, so the bound holds for their sum.
      EXPECT_LT(watch.milliseconds(), fakes::silentBoundMilliseconds + fakes::silentSlackMilliseconds);
    }
  }
  ::rmdir(folder.c_str());
}

}  // namespace
}  // namespace nudge
