// The XTEST pointer through the system-call table, against an X server
// played by the stand-in of XCB (tests/support/fake-desktop-linux.hpp): the
// libraries loaded, what the server is asked, and Xwayland refused.

#include "pointer/xtest-pointer-linux.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "base/system-calls-posix.hpp"
#include "fake-desktop-linux.hpp"
#include "pointer/faults.hpp"
#include "silent-peer-linux.hpp"
#include "system-calls-override.hpp"

namespace nudge {
namespace {

const char* display = ":0";

class Xtest : public testing::Test {
 protected:
  void SetUp() override {
    fakes::desktop = &desktop_;
    SystemCalls calls = fakes::withDesktop(systemCalls());
    calls.getenv = [](const char* name) -> char* {
      return std::string(name) == "DISPLAY" ? const_cast<char*>(display) : nullptr;
    };
    calls.close = [](int fd) -> int {
      fakes::desktop->calls.push_back("close " + std::to_string(fd));
      return 0;
    };
    systemCalls() = calls;
  }
  void TearDown() override { fakes::desktop = nullptr; }

  std::string answer(const Injection& outcome) {
    EXPECT_EQ(outcome.count, outcome.error ? 0u : 1u);
    return outcome.error ? std::string(describe(outcome.error).view()) : "sent";
  }

  doubles::SystemCallsOverride saved_;
  fakes::Desktop desktop_;
};

const std::string xcb = "dlopen libxcb.so.1";
const std::string xtest = "dlopen libxcb-xtest.so.0";
const std::string randr = "dlopen libxcb-randr.so.0";
const std::string xau = "dlopen libXau.so.6";
// The display's socket, in the abstract namespace first.
const std::string connect = "socket @/tmp/.X11-unix/X0";

TEST_F(Xtest, TheLibrariesAreLoadedOnFirstUseAndALoadFailureIsAnsweredEachTime) {
  struct Case {
    std::set<std::string> missing;
    std::string missingSymbol;
    const char* error;
    std::vector<std::string> loads;
    std::vector<std::string> again;  // the next move's: a library that opened is not opened again
  };
  const Case cases[] = {
      {{"libxcb.so.1"},
       "",
       "load libxcb.so.1: libxcb.so.1: cannot open shared object file: No such file or directory",
       {xcb},
       {xcb}},
      {{"libxcb-xtest.so.0"},
       "",
       "load libxcb-xtest.so.0: libxcb-xtest.so.0: cannot open shared object file: No such file or directory",
       {xcb, xtest},
       {xtest}},
      {{},
       "xcb_test_fake_input_checked",
       "find xcb_test_fake_input_checked in libxcb-xtest.so.0: undefined symbol: xcb_test_fake_input_checked",
       {xcb, xtest},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    desktop_ = {};
    desktop_.missing = c.missing;
    desktop_.missingSymbol = c.missingSymbol;
    XtestPointer pointer;
    for (int move = 0; move < 2; ++move) {
      desktop_.calls.clear();
      const Injection outcome = pointer.inject(1, -1, fakes::moveDeadline());
      EXPECT_EQ(answer(outcome), c.error);
      EXPECT_EQ(outcome.error.code(), BaseFault::libraryUnavailable);
      // Every move tries again.
      EXPECT_EQ(desktop_.calls, move == 0 ? c.loads : c.again);
    }
  }
}

TEST_F(Xtest, OnlyAServerThatIsNotXwaylandIsTaken) {
  const std::string xwayland =
      "X11 display \":0\": the server is Xwayland, whose XTEST does not move the desktop's pointer; run the host "
      "in the Wayland session (WAYLAND_DISPLAY) or give it write access to /dev/uinput";
  struct Case {
    const char* name;
    bool xwaylandExtension;
    std::vector<std::string> outputs;
    std::string opened;
    std::vector<std::string> calls;
    std::string brief;  // in the answer that lists every backend tried
  };
  const Case cases[] = {
      {"X11", false, {"screen"}, "sent", {xcb, xtest, connect, xau, "x connect 40", "query XWAYLAND", randr}, ""},
      {"Xwayland 23.1 and later",
       true,
       {"DP-1"},
       xwayland,
       {xcb, xtest, connect, xau, "x connect 40", "query XWAYLAND", "x disconnect"},
       "X11 display \":0\" is Xwayland"},
      {"Xwayland 22",
       false,
       {"XWAYLAND0", "XWAYLAND1"},
       xwayland,
       {xcb, xtest, connect, xau, "x connect 40", "query XWAYLAND", randr, "x disconnect"},
       "X11 display \":0\" is Xwayland"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    desktop_ = {};
    desktop_.x.xwaylandExtension = c.xwaylandExtension;
    desktop_.x.outputs = c.outputs;
    XtestPointer pointer;
    const Error fault = pointer.open(fakes::moveDeadline());
    EXPECT_EQ(fault ? std::string(describe(fault).view()) : "sent", c.opened);
    EXPECT_EQ(fault.code(), c.brief.empty() ? FaultCode() : FaultCode(PointerFault::displayIsXwayland));
    EXPECT_EQ(desktop_.calls, c.calls);
    if (fault) {
      ErrorText brief;
      pointer.appendBrief(fault, brief);
      EXPECT_EQ(brief.view(), c.brief);
      continue;
    }
    // Open: each move is one checked motion on the connection made.
    desktop_.calls.clear();
    EXPECT_EQ(answer(pointer.inject(24, -6, fakes::moveDeadline())), "sent");
    EXPECT_EQ(answer(pointer.inject(-3, -2, fakes::moveDeadline())), "sent");
    EXPECT_EQ(desktop_.calls, (std::vector<std::string>{"motion 24 -6", "motion -3 -2"}));
  }
}

// A server that never answers, on the real system: the abstract socket of a
// display with no server, which any local user can listen on. XCB would wait
// for it for ever; the move is answered by its deadline, and so is the next.
TEST(XtestSilentServer, IsAnsweredByTheMovesDeadlineEachMove) {
  const std::string number = std::to_string(7000 + getpid() % 1000);
  static std::string name;
  name = ":" + number;
  doubles::SystemCallsOverride saved;
  systemCalls().getenv = [](const char* variable) -> char* {
    return std::string(variable) == "DISPLAY" ? name.data() : nullptr;
  };
  struct Case {
    bool full;
    std::string error;
  };
  const Case cases[] = {
      {false, "X11 display \"" + name + "\": the server did not answer within 1 s; the next move connects again"},
      {true, "X11 display \"" + name + "\": the server did not accept the connection within 1 s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    fakes::SilentListener server("/tmp/.X11-unix/X" + number, true, c.full);
    XtestPointer pointer;
    for (int move = 0; move < 2; ++move) {
      fakes::Stopwatch watch;
      const Error fault = pointer.open(Deadline::in(fakes::silentBoundMilliseconds));
      if (fault.code() == BaseFault::libraryUnavailable) GTEST_SKIP() << describe(fault).view();
      EXPECT_EQ(fault.code(), PointerFault::displayUnanswered);
      EXPECT_EQ(describe(fault).view(), c.error);
      EXPECT_LT(watch.milliseconds(), fakes::silentBoundMilliseconds + fakes::silentSlackMilliseconds);
    }
  }
}

}  // namespace
}  // namespace nudge
