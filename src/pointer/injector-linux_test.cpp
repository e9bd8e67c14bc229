// The choice of backend. With stand-in backends: the walk of backendOrder,
// which backend is tried when, which is kept, and the answer when none is
// found. With the system's backends through the system-call table (XCB,
// sd-bus and libwayland-client played by tests/support/fake-desktop-linux.hpp):
// the answers as the host writes them, and each backend's libraries loaded
// only when it is tried.

#include "pointer/injector-linux.hpp"

#include <fcntl.h>
#include <linux/uinput.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/system-calls-posix.hpp"
#include "fake-desktop-linux.hpp"
#include "pointer/faults.hpp"
#include "pointer/uinput-pointer-linux.hpp"
#include "system-calls-override.hpp"

namespace nudge {
namespace {

// A backend that answers as told and logs what it is asked.
class StandIn final : public PointerBackend {
 public:
  StandIn(std::string name, PointerFault unavailable, std::vector<std::string>& log)
      : name_(std::move(name)), unavailable_(unavailable), log_(log) {}
  Error open(const Deadline& deadline) override {
    log_.push_back(name_ + " open");
    left = deadline.left();
    clock += openTakes;
    return openFault;
  }
  Injection inject(std::int32_t dx, std::int32_t dy, const Deadline& deadline) override {
    log_.push_back(name_ + " move " + std::to_string(dx) + " " + std::to_string(dy));
    left = deadline.left();
    if (openFault) return {0, openFault};
    return moved ? Injection{1, {}} : Injection{0, backendFault(unavailable_, name_ + " refused the move")};
  }
  void appendBrief(const Error& fault, ErrorText& text) const override {
    text.append(name_).append(" (").append(describe(fault).view()).append(")");
  }

  // open() fails with this backend's own code and the text.
  void refuse(std::string_view text) { openFault = backendFault(unavailable_, text); }

  // The test's clock, in milliseconds, which Walk puts in the table.
  static inline std::int64_t clock = 0;

  Error openFault;
  bool moved = true;
  std::int64_t openTakes = 0;  // what open() spends on the clock
  std::int64_t left = -1;      // what was left of the move's deadline when last asked

 private:
  std::string name_;
  PointerFault unavailable_;
  std::vector<std::string>& log_;
};

std::map<std::string, std::string>* environment = nullptr;

class Walk : public testing::Test {
 protected:
  void SetUp() override {
    environment = &environment_;
    StandIn::clock = 0;
    systemCalls().getenv = [](const char* name) -> char* {
      const auto found = environment->find(name);
      return found == environment->end() ? nullptr : found->second.data();
    };
    systemCalls().clock_gettime = [](clockid_t, timespec* now) -> int {
      now->tv_sec = static_cast<time_t>(StandIn::clock / 1000);
      now->tv_nsec = static_cast<long>(StandIn::clock % 1000 * 1'000'000);
      return 0;
    };
  }
  void TearDown() override { environment = nullptr; }

  // An injector of four stand-ins, which stay the test's to arrange.
  LinuxInjector& injector() {
    LinuxBackends backends;
    const char* names[] = {"uinput", "portal", "virtual", "xtest"};
    const PointerFault unavailable[] = {PointerFault::uinputNotCreated, PointerFault::portalUnavailable,
                                        PointerFault::compositorUnavailable, PointerFault::displayUnavailable};
    for (std::size_t i = 0; i < linuxBackendCount; ++i) {
      auto backend = std::make_unique<StandIn>(names[i], unavailable[i], log_);
      standIns_[i] = backend.get();
      backends[i] = std::move(backend);
    }
    injector_.emplace(std::move(backends));
    return *injector_;
  }
  StandIn& uinput() { return *standIns_[0]; }
  StandIn& portal() { return *standIns_[1]; }
  StandIn& virtualPointer() { return *standIns_[2]; }
  StandIn& xtest() { return *standIns_[3]; }
  // The stand-in the walk reaches i-th (backendOrder).
  StandIn* walked(std::size_t i) { return standIns_[static_cast<std::size_t>(backendOrder[i].backend)]; }
  std::vector<std::string> log() { return std::exchange(log_, {}); }

  // The answer's text; its code is kept in code_.
  std::string move(std::int32_t dx, std::int32_t dy) {
    const Injection outcome = injector_->inject(dx, dy);
    EXPECT_EQ(outcome.count, outcome.error ? 0u : 1u);
    code_ = outcome.error.code();
    return outcome.error ? std::string(describe(outcome.error).view()) : "sent";
  }

  doubles::SystemCallsOverride calls_;
  std::map<std::string, std::string> environment_;
  std::vector<std::string> log_;
  StandIn* standIns_[linuxBackendCount] = {};
  FaultCode code_;
  std::optional<LinuxInjector> injector_;
};

const std::map<std::string, std::string> inWayland{{"WAYLAND_DISPLAY", "wayland-1"}, {"DISPLAY", ":0"}};
const std::map<std::string, std::string> x11{{"DISPLAY", ":0"}};
const Error nodeFault = Error(PointerFault::uinputUnavailable, EACCES);

TEST_F(Walk, TheFirstBackendThatAppliesAndOpensTakesTheMoveAndTheRestAreNotTried) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> environment;
    int opening;  // the first stand-in whose open() succeeds
    LinuxInjector::Backend backend;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"uinput, anywhere", inWayland, 0, LinuxInjector::Backend::uinput, {"uinput open", "uinput move 3 -1"}},
      {"the virtual pointer, in a Wayland session, before the session bus is asked",
       inWayland,
       1,
       LinuxInjector::Backend::virtualPointer,
       {"uinput open", "virtual open", "virtual move 3 -1"}},
      {"the portal, in a Wayland session whose compositor offers no virtual pointer",
       inWayland,
       2,
       LinuxInjector::Backend::portal,
       {"uinput open", "virtual open", "portal open", "portal move 3 -1"}},
      {"XTEST, after the Wayland backends",
       inWayland,
       3,
       LinuxInjector::Backend::xtest,
       {"uinput open", "virtual open", "portal open", "xtest open", "xtest move 3 -1"}},
      {"XTEST, on X11: no Wayland backend is tried",
       x11,
       3,
       LinuxInjector::Backend::xtest,
       {"uinput open", "xtest open", "xtest move 3 -1"}},
      {"XDG_SESSION_TYPE names a Wayland session too",
       {{"XDG_SESSION_TYPE", "wayland"}},
       1,
       LinuxInjector::Backend::virtualPointer,
       {"uinput open", "virtual open", "virtual move 3 -1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    environment_ = c.environment;
    injector();
    for (int i = 0; i < c.opening; ++i) walked(static_cast<std::size_t>(i))->refuse("closed");
    EXPECT_EQ(move(3, -1), "sent");
    EXPECT_EQ(injector_->backend(), c.backend);
    EXPECT_EQ(log(), c.log);
  }
}

TEST_F(Walk, ABackendKeptOnceOpenAnswersEveryLaterMoveItselfEvenWhenItFails) {
  for (const std::size_t kept : {0u, 1u, 2u}) {
    SCOPED_TRACE(kept);
    environment_ = inWayland;
    injector();
    for (std::size_t i = 0; i < kept; ++i) walked(i)->refuse("closed");
    walked(kept)->moved = false;
    EXPECT_NE(move(3, -1), "sent");
    log();
    // Later moves go to it alone, and its failures are the answer.
    for (StandIn* other : standIns_) other->openFault = {};
    EXPECT_EQ(move(1, 0), std::string(walked(kept) == &uinput()   ? "uinput"
                                      : walked(kept) == &portal() ? "portal"
                                                                  : "virtual") +
                              " refused the move");
    EXPECT_EQ(log().size(), 1u);  // its move alone
  }
}

TEST_F(Walk, XtestIsKeptOnlyOnceAMoveWentThrough) {
  environment_ = x11;
  injector();
  uinput().refuse("closed");
  xtest().moved = false;
  EXPECT_EQ(move(3, -1), "xtest refused the move");
  EXPECT_EQ(injector_->backend(), LinuxInjector::Backend::none);
  log();
  // Not kept: the next move walks the table again, and keeps it once it moves.
  xtest().moved = true;
  EXPECT_EQ(move(3, -1), "sent");
  EXPECT_EQ(log(), (std::vector<std::string>{"uinput open", "xtest open", "xtest move 3 -1"}));
  EXPECT_EQ(injector_->backend(), LinuxInjector::Backend::xtest);
  xtest().moved = false;
  EXPECT_EQ(move(1, 0), "xtest refused the move");
  EXPECT_EQ(injector_->backend(), LinuxInjector::Backend::xtest);
}

// Every backend a move tries waits inside one deadline: what one spends the
// next has not, and a move whose time is up tries nothing more.
TEST_F(Walk, OneDeadlineBoundsEveryWaitOfAMove) {
  environment_ = inWayland;
  injector();
  uinput().refuse("closed");
  virtualPointer().refuse("silent");
  virtualPointer().openTakes = 4000;
  portal().refuse("slow");
  portal().openTakes = 6000;
  EXPECT_EQ(move(3, -1), "no pointer backend: uinput (closed); virtual (silent); portal (slow)");
  EXPECT_EQ(log(), (std::vector<std::string>{"uinput open", "virtual open", "portal open"}));
  EXPECT_EQ(virtualPointer().left, backendAnswerMilliseconds);
  EXPECT_EQ(portal().left, backendAnswerMilliseconds - 4000);
  EXPECT_EQ(xtest().left, -1);  // not asked

  // The next move has a deadline of its own, and a kept backend gets one each move.
  portal().openFault = {};
  portal().openTakes = 0;
  EXPECT_EQ(move(3, -1), "sent");
  EXPECT_EQ(portal().left, backendAnswerMilliseconds - 4000);
  StandIn::clock += 60'000;
  EXPECT_EQ(move(1, 0), "sent");
  EXPECT_EQ(portal().left, backendAnswerMilliseconds);
}

TEST_F(Walk, InAWaylandSessionTheAnswerListsEveryBackendTriedBriefly) {
  for (const bool display : {true, false}) {
    SCOPED_TRACE(display);
    environment_ = {{"WAYLAND_DISPLAY", "wayland-1"}};
    if (display) environment_["DISPLAY"] = ":0";
    injector();
    uinput().openFault = nodeFault;
    portal().refuse("none");
    virtualPointer().refuse("no manager");
    xtest().moved = false;
    const std::string answer = move(3, -1);
    EXPECT_EQ(answer, std::string("no pointer backend: uinput (Permission denied); virtual (no manager); portal "
                                  "(none)") +
                          (display ? "; xtest (xtest refused the move)" : ""));
    EXPECT_EQ(code_, PointerFault::noSessionBackend);
    // Nothing is kept: the next move looks again.
    EXPECT_EQ(injector_->backend(), LinuxInjector::Backend::none);
    log();
    move(3, -1);
    EXPECT_EQ(log().front(), "uinput open");
  }
}

TEST_F(Walk, OutsideAWaylandSessionTheLastBackendTriedAnswersAlone) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> environment;
    Error uinputFault;
    FaultCode code;
    std::string answer;
    LinuxInjector::Backend backend;
    std::vector<std::string> again;  // what the next move asks
  };
  const Case cases[] = {
      {"XTEST's fault, on X11",
       x11,
       nodeFault,
       PointerFault::displayUnavailable,
       "xtest refused the move",
       LinuxInjector::Backend::none,
       {"uinput open", "xtest open", "xtest move 3 -1"}},
      {"a device that cannot be made",
       {},
       backendFault(PointerFault::uinputNotCreated, "no device"),
       PointerFault::uinputNotCreated,
       "no device",
       LinuxInjector::Backend::none,
       {"uinput open"}},
      // Nothing else applies and the node does not open: told once.
      {"no node, nothing else",
       {},
       nodeFault,
       PointerFault::noBackend,
       "pointer injection needs write access to /dev/uinput (Permission denied) or an X11 display (DISPLAY is not "
       "set)",
       LinuxInjector::Backend::absent,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    environment_ = c.environment;
    injector();
    uinput().openFault = c.uinputFault;
    xtest().moved = false;
    EXPECT_EQ(move(3, -1), c.answer);
    EXPECT_EQ(code_, c.code);
    EXPECT_EQ(injector_->backend(), c.backend);
    log();
    EXPECT_EQ(move(3, -1), c.answer);
    EXPECT_EQ(log(), c.again);
  }
}

// The system's backends, through the system-call table.

constexpr int uinputFd = 5;

struct FakeSystem : fakes::Desktop {
  int uinputErrno = ENOENT;                        // 0: the node opens
  int createErrno = 0;                             // UI_DEV_CREATE fails with this, unless 0
  const char* display = nullptr;                   // DISPLAY
  std::map<std::string, std::string> environment;  // the other variables
};
FakeSystem* fake = nullptr;

const SystemCalls fakeCalls{
    [](int, void*, std::size_t) -> ssize_t { return -1; },
    [](int fd, const void*, std::size_t size) -> ssize_t {
      fake->calls.push_back("write " + std::to_string(fd));
      return static_cast<ssize_t>(size);
    },
    [](const char* path, int, mode_t) -> int {
      const std::string name(path);
      if (name != uinputPath) return errno = ENOENT, -1;  // no udev here: the bound is waited
      fake->calls.push_back("open " + name);
      if (fake->uinputErrno != 0) return errno = fake->uinputErrno, -1;
      return uinputFd;
    },
    [](int fd) -> int {
      fake->calls.push_back("close " + std::to_string(fd));
      return 0;
    },
    [](int) -> int { return 0; },
    [](const char*, const char*) -> int { return 0; },
    [](const char*) -> int { return 0; },
    [](const char*, mode_t) -> int { return 0; },
    [](int, unsigned long request, std::uintptr_t) -> int {
      if (request == UI_DEV_CREATE && fake->createErrno != 0) return errno = fake->createErrno, -1;
      return 0;
    },
    [](const timespec*, timespec*) -> int { return 0; },
    [](clockid_t, timespec* now) -> int {
      *now = {};
      return 0;
    },
    []() -> pid_t { return 1; },
    // The dynamic loader and poll: the desktop's.
    nullptr,
    nullptr,
    nullptr,
    [](const char* name) -> char* {
      if (std::string(name) == "DISPLAY") return const_cast<char*>(fake->display);
      const auto found = fake->environment.find(name);
      return found == fake->environment.end() ? nullptr : found->second.data();
    },
    [](int) -> int { return 0; },
    nullptr,
    // The pointer starts no programs.
    [](int*, int) -> int { return -1; },
    [](pid_t*, const char*, const posix_spawn_file_actions_t*, const posix_spawnattr_t*, char* const*,
       char* const*) -> int { return ENOSYS; },
    [](pid_t, int*, int) -> pid_t { return -1; },
    [](pid_t, int) -> int { return -1; },
    [](int, const struct sigaction*, struct sigaction*) -> int { return -1; },
    [](int, struct stat* status) -> int {
      *status = {};
      status->st_mode = S_IFREG;  // what the fake opens is a file
      return 0;
    },
    // It keeps no files.
    [](const char*, struct stat*) -> int { return errno = ENOENT, -1; },
    [](const char*, struct stat*) -> int { return errno = ENOENT, -1; },
    []() -> uid_t { return 1000; },
    [](void*, std::size_t, unsigned) -> ssize_t { return errno = ENOSYS, -1; },
    [](int, int, int) -> int { return 0; },
    [](int, int) -> int { return 0; },
    // Sockets: the desktop's.
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

class Choice : public testing::Test {
 protected:
  void SetUp() override {
    fake = &system_;
    fakes::desktop = &system_;
  }
  void TearDown() override {
    fake = nullptr;
    fakes::desktop = nullptr;
  }

  FakeSystem system_;
  doubles::SystemCallsOverride calls_{fakes::withDesktop(fakeCalls)};
};

TEST_F(Choice, WithoutUinputOrDisplayTheAnswerSaysWhatIsMissing) {
  struct Case {
    int uinputErrno;
    const char* display;
    const char* error;
  };
  const Case cases[] = {
      {ENOENT, nullptr,
       "pointer injection needs write access to /dev/uinput (No such file or directory) or an X11 display "
       "(DISPLAY is not set)"},
      {EACCES, "",
       "pointer injection needs write access to /dev/uinput (Permission denied) or an X11 display (DISPLAY is not "
       "set)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    system_ = {};
    system_.uinputErrno = c.uinputErrno;
    system_.display = c.display;
    LinuxInjector injector;
    for (int move = 0; move < 2; ++move) {
      const Injection outcome = injector.inject(-3, -2);
      EXPECT_EQ(outcome.count, 0u);
      EXPECT_EQ(outcome.error.code(), PointerFault::noBackend);
      EXPECT_EQ(describe(outcome.error).view(), c.error);
    }
    // The machine is looked at once; no library is loaded.
    EXPECT_EQ(system_.calls, std::vector<std::string>{"open /dev/uinput"});
    EXPECT_EQ(injector.backend(), LinuxInjector::Backend::absent);
  }
}

TEST_F(Choice, UinputComesFirstAndIsKept) {
  system_.uinputErrno = 0;
  system_.display = ":0";
  LinuxInjector injector;
  Injection outcome = injector.inject(1, -1);
  EXPECT_EQ(outcome.count, 1u);
  EXPECT_FALSE(outcome.error);
  EXPECT_EQ(injector.backend(), LinuxInjector::Backend::uinput);
  system_.calls.clear();
  outcome = injector.inject(2, 0);
  EXPECT_EQ(outcome.count, 1u);
  EXPECT_EQ(system_.calls, std::vector<std::string>{"write 5"});
}

TEST_F(Choice, ADeviceThatCannotBeMadeIsReportedWhenNoDisplayIsNamed) {
  system_.uinputErrno = 0;
  system_.createErrno = EINVAL;
  LinuxInjector injector;
  const Injection outcome = injector.inject(1, -1);
  EXPECT_EQ(outcome.count, 0u);
  EXPECT_EQ(outcome.error.code(), PointerFault::uinputNotCreated);
  EXPECT_EQ(describe(outcome.error).view(), "create the uinput pointer: UI_DEV_CREATE: Invalid argument");
  EXPECT_EQ(injector.backend(), LinuxInjector::Backend::none);
}

TEST_F(Choice, AWaylandSessionTakesTheVirtualPointerElseAPortalThatOffersThePointerElseXtest) {
  const std::string sdBus = "dlopen libsystemd.so.0";
  const std::string wayland = "dlopen libwayland-client.so.0";
  const std::string wait = "poll 10000";  // each round trip
  const std::vector<std::string> probe{
      "connect",
      "get /org/freedesktop/portal/desktop org.freedesktop.portal.RemoteDesktop version u",
      "get /org/freedesktop/portal/desktop org.freedesktop.portal.RemoteDesktop AvailableDeviceTypes u",
  };
  const std::vector<std::string> virtualPointer{"socket /run/user/1/wayland-1",
                                                "wayland connect 40",
                                                wait,
                                                "bind zwlr_virtual_pointer_manager_v1 1",
                                                "bind wl_seat 1",
                                                "create_virtual_pointer",
                                                wait,
                                                "motion 24 -6",
                                                "request 4",
                                                wait};
  // The compositor asked, and found without the manager.
  const std::vector<std::string> noManager{wayland, "socket /run/user/1/wayland-1", "wayland connect 40", wait,
                                           "wayland close"};
  const std::vector<std::string> xtest{"dlopen libxcb.so.1",
                                       "dlopen libxcb-xtest.so.0",
                                       "socket @/tmp/.X11-unix/X0",
                                       "dlopen libXau.so.6",
                                       "x connect 40",
                                       "query XWAYLAND"};
  const auto join = [](std::vector<std::string> calls, const std::vector<std::string>& more) {
    calls.insert(calls.end(), more.begin(), more.end());
    return calls;
  };
  const std::set<std::string> everything{"libsystemd.so.0", "libwayland-client.so.0", "libxcb.so.1",
                                         "libxcb-xtest.so.0", "libxcb-randr.so.0"};
  struct Case {
    const char* name;
    std::set<std::string> missing;
    std::uint32_t portalDevices;
    bool compositorOffers;
    bool xwayland;
    LinuxInjector::Backend backend;
    std::string answer;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"a compositor that offers the virtual pointer: the session bus is not asked",
       {},
       7,
       true,
       false,
       LinuxInjector::Backend::virtualPointer,
       "sent",
       join({wayland}, virtualPointer)},
      {"a portal that offers the pointer, where the compositor has no virtual pointer: kept, and its failures are the "
       "answer",
       {},
       7,
       false,
       false,
       LinuxInjector::Backend::portal,
       "RemoteDesktop portal: CreateSession ended without success",
       join(join(join(noManager, {sdBus}), probe),
            {"GetNameOwner org.freedesktop.portal.Desktop", "subscribe " + fakes::portalRequestPath + "nudge2 Response",
             "CreateSession {handle_token=nudge2 session_handle_token=nudge1}", "disconnect"})},
      {"no virtual pointer, no sd-bus: an X server",
       {"libsystemd.so.0"},
       7,
       false,
       false,
       LinuxInjector::Backend::xtest,
       "sent",
       join(join(noManager, {sdBus}), join(xtest, {"dlopen libxcb-randr.so.0", "motion 24 -6"}))},
      {"no virtual pointer, a portal whose backend has no RemoteDesktop: an X server",
       {},
       0,
       false,
       false,
       LinuxInjector::Backend::xtest,
       "sent",
       join(join(join(join(noManager, {sdBus}), probe), {"disconnect"}),
            join(xtest, {"dlopen libxcb-randr.so.0", "motion 24 -6"}))},
      {"no virtual pointer: Xwayland",
       {"libsystemd.so.0"},
       0,
       false,
       true,
       LinuxInjector::Backend::none,
       "no pointer backend: /dev/uinput: Permission denied; Wayland display \"wayland-1\": the compositor does not "
       "offer zwlr_virtual_pointer_manager_v1; no RemoteDesktop portal; X11 display \":0\" is Xwayland",
       join(join(noManager, {sdBus}), join(xtest, {"x disconnect"}))},
      {"nothing loads",
       everything,
       0,
       false,
       false,
       LinuxInjector::Backend::none,
       // Cut where a fault's detail ends.
       std::string("no pointer backend: /dev/uinput: Permission denied; load libwayland-client.so.0: "
                   "libwayland-client.so.0: cannot open shared object file: No such file or directory; no "
                   "RemoteDesktop portal; load libxcb.so.1: libxcb.so.1: cannot open shared object file: No such "
                   "file or directory")
           .substr(0, maximumDetailBytes),
       {wayland, sdBus, "dlopen libxcb.so.1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    system_ = {};
    system_.uinputErrno = EACCES;
    system_.display = ":0";
    system_.environment = {{"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_RUNTIME_DIR", "/run/user/1"}};
    system_.missing = c.missing;
    system_.portal.availableDevices = c.portalDevices;
    system_.portal.codes["CreateSession"] = 2;
    system_.compositor.offers = c.compositorOffers;
    system_.x.xwaylandExtension = c.xwayland;
    LinuxInjector injector;
    const Injection outcome = injector.inject(24, -6);
    EXPECT_EQ(outcome.error ? std::string(describe(outcome.error).view()) : "sent", c.answer);
    // Kept backends answer with their own faults; a walk that found none with the session's.
    EXPECT_EQ(outcome.error.code(), c.backend == LinuxInjector::Backend::portal ? FaultCode(PointerFault::portalFailed)
                                    : c.backend == LinuxInjector::Backend::none
                                        ? FaultCode(PointerFault::noSessionBackend)
                                        : FaultCode());
    EXPECT_EQ(injector.backend(), c.backend);
    EXPECT_EQ(system_.calls, join({"open /dev/uinput"}, c.calls));
  }
}

}  // namespace
}  // namespace nudge
