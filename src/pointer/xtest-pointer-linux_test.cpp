// The XTEST pointer through the system-call table, against an X server
// played by the stand-in of XCB (tests/support/fake-desktop-linux.hpp): the
// libraries loaded, what the server is asked, and Xwayland refused.

#include "pointer/xtest-pointer-linux.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "base/system-calls-posix.hpp"
#include "fake-desktop-linux.hpp"
#include "pointer/faults.hpp"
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
      const Injection outcome = pointer.inject(1, -1);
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
      {"X11", false, {"screen"}, "sent", {xcb, xtest, "x connect", "query XWAYLAND", randr}, ""},
      {"Xwayland 23.1 and later",
       true,
       {"DP-1"},
       xwayland,
       {xcb, xtest, "x connect", "query XWAYLAND", "x disconnect"},
       "X11 display \":0\" is Xwayland"},
      {"Xwayland 22",
       false,
       {"XWAYLAND0", "XWAYLAND1"},
       xwayland,
       {xcb, xtest, "x connect", "query XWAYLAND", randr, "x disconnect"},
       "X11 display \":0\" is Xwayland"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    desktop_ = {};
    desktop_.x.xwaylandExtension = c.xwaylandExtension;
    desktop_.x.outputs = c.outputs;
    XtestPointer pointer;
    const Error fault = pointer.open();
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
    EXPECT_EQ(answer(pointer.inject(24, -6)), "sent");
    EXPECT_EQ(answer(pointer.inject(-3, -2)), "sent");
    EXPECT_EQ(desktop_.calls, (std::vector<std::string>{"motion 24 -6", "motion -3 -2"}));
  }
}

}  // namespace
}  // namespace nudge
