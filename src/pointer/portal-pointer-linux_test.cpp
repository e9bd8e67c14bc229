// The portal pointer through the system-call table: sd-bus is a stand-in
// that the library loader finds (tests/support/fake-desktop-linux.hpp),
// playing a RemoteDesktop portal that answers each request with its Response
// signal (or never), and the file system is a map. The
// tests read the calls in order: the requests and their arguments, the
// subscriptions made before each call, the moves, the restore token's file.

#include "pointer/portal-pointer-linux.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/library.hpp"
#include "base/system-calls-posix.hpp"
#include "fake-desktop-linux.hpp"
#include "pointer/faults.hpp"
#include "pointer/portal-token-linux.hpp"
#include "silent-peer-linux.hpp"

namespace nudge {
namespace {

const std::string requestPath = fakes::portalRequestPath;
const std::string sessionPath = fakes::portalSessionPath;
constexpr const char* portalOwner = fakes::Portal::owner;
// Descriptors count up from here and are not handed out twice, so a newly opened file starts at
// offset 0 in the offsets map.
constexpr int firstFd = 20;

// The portal and the system around it: the environment and the files.
struct Fake : fakes::Desktop {
  std::map<std::string, std::string> environment{{"WAYLAND_DISPLAY", "wayland-0"}, {"HOME", "/home/u"}};
  std::map<std::string, std::string> files;
  std::map<std::string, mode_t> modes;
  std::set<std::string> folders;
  std::set<std::string> foreignFolders;  // folders among them that another user owns
  std::set<std::string> fifos;           // files that are FIFOs, which a read could wait on for ever
  std::map<int, std::string> open;       // descriptor: path
  std::map<int, std::size_t> offsets;
  int nextFd = firstFd;
  // Another host of the user holds restore-token.lock until the clock reaches this.
  std::int64_t lockHeldUntil = 0;
  int lockTries = 0;
};
Fake* fake = nullptr;

std::string octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
  return text;
}

const SystemCalls fileCalls{
    [](int fd, void* into, std::size_t size) -> ssize_t {
      const std::string& bytes = fake->files[fake->open[fd]];
      // Reads go on from the descriptor's offset and return 0 at the end of the file, so a caller
      // that loops until 0 finishes.
      const std::size_t left = bytes.size() - fake->offsets[fd];
      const std::size_t count = std::min(left, size);
      std::memcpy(into, bytes.data() + fake->offsets[fd], count);
      fake->offsets[fd] += count;
      return static_cast<ssize_t>(count);
    },
    [](int fd, const void* bytes, std::size_t size) -> ssize_t {
      fake->calls.push_back("write " + fake->open[fd] + " " + std::string(static_cast<const char*>(bytes), size));
      fake->files[fake->open[fd]].append(static_cast<const char*>(bytes), size);
      return static_cast<ssize_t>(size);
    },
    [](const char* path, int flags, mode_t mode) -> int {
      const bool creates = (flags & O_CREAT) != 0;
      fake->calls.push_back(std::string(creates ? "create " : "open ") + path + (creates ? " " + octal(mode) : ""));
      if (!creates && !fake->files.contains(path)) return errno = ENOENT, -1;
      if ((flags & O_EXCL) != 0 && fake->files.contains(path)) return errno = EEXIST, -1;
      if (creates) {
        fake->files[path].clear();
        fake->modes[path] = mode;
      }
      fake->open[fake->nextFd] = path;
      return fake->nextFd++;
    },
    [](int fd) -> int {
      fake->calls.push_back("close " + fake->open[fd]);
      return 0;
    },
    [](int fd) -> int {
      fake->calls.push_back("fsync " + fake->open[fd]);
      return 0;
    },
    [](const char* from, const char* to) -> int {
      fake->calls.push_back(std::string("rename ") + from + " " + to);
      // Contents and mode move together, so a test can check the final file's permissions after it
      // was created under another name.
      fake->files[to] = fake->files[from];
      fake->modes[to] = fake->modes[from];
      fake->files.erase(from);
      return 0;
    },
    [](const char* path) -> int {
      fake->calls.push_back(std::string("unlink ") + path);
      return 0;
    },
    [](const char* path, mode_t mode) -> int {
      fake->calls.push_back(std::string("mkdir ") + path + " " + octal(mode));
      // An insertion that finds the folder present becomes EEXIST. Parents are not checked; their
      // order shows in the calls.
      if (!fake->folders.insert(path).second) return errno = EEXIST, -1;
      return 0;
    },
    [](int, unsigned long, std::uintptr_t) -> int { return errno = ENOTTY, -1; },
    // A pause moves the clock.
    [](const timespec* pause, timespec*) -> int {
      fake->portal.milliseconds += pause->tv_sec * 1000 + pause->tv_nsec / 1'000'000;
      return 0;
    },
    [](clockid_t, timespec* now) -> int {
      now->tv_sec = static_cast<time_t>(fake->portal.milliseconds / 1000);
      now->tv_nsec = static_cast<long>(fake->portal.milliseconds % 1000 * 1'000'000);
      return 0;
    },
    []() -> pid_t { return 77; },
    // The dynamic loader: the desktop's.
    nullptr,
    nullptr,
    nullptr,
    [](const char* name) -> char* {
      const auto found = fake->environment.find(name);
      return found == fake->environment.end() ? nullptr : found->second.data();
    },
    [](int) -> int { return 0; },
    [](pollfd*, nfds_t, int) -> int { return 0; },
    // The pointer starts no programs.
    [](int*, int) -> int { return -1; },
    [](pid_t*, const char*, const posix_spawn_file_actions_t*, const posix_spawnattr_t*, char* const*,
       char* const*) -> int { return ENOSYS; },
    [](pid_t, int*, int) -> pid_t { return -1; },
    [](pid_t, int) -> int { return -1; },
    [](int, const struct sigaction*, struct sigaction*) -> int { return -1; },
    [](int fd, struct stat* status) -> int {
      *status = {};
      // The file type is the one field filled in; the size stays 0 and says nothing about the
      // contents.
      status->st_mode = fake->fifos.contains(fake->open[fd]) ? S_IFIFO : S_IFREG;
      return 0;
    },
    [](const char*, struct stat*) -> int { return errno = ENOENT, -1; },
    [](const char* path, struct stat* status) -> int {
      fake->calls.push_back(std::string("lstat ") + path);
      if (!fake->folders.contains(path)) return errno = ENOENT, -1;
      *status = {};
      status->st_mode = S_IFDIR | 0700;
      status->st_uid = fake->foreignFolders.contains(path) ? 0 : 1000;
      return 0;
    },
    []() -> uid_t { return 1000; },
    // Temporary names end in "aaaaaaaaaaaa".
    [](void* into, std::size_t size, unsigned) -> ssize_t {
      std::memset(into, 0, size);
      return static_cast<ssize_t>(size);
    },
    [](int, int, int) -> int { return 0; },
    [](int, int) -> int {
      ++fake->lockTries;
      if (fake->portal.milliseconds < fake->lockHeldUntil) return errno = EWOULDBLOCK, -1;
      return 0;
    },
    // Sockets: the desktop's.
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

class Portal : public testing::Test {
 protected:
  void SetUp() override {
    saved_ = systemCalls();
    systemCalls() = fakes::withDesktop(fileCalls);
    fake = &system_;
    fakes::desktop = &system_;
  }
  void TearDown() override {
    pointer_.reset();
    systemCalls() = saved_;
    fake = nullptr;
    fakes::desktop = nullptr;
  }

  // The answer's text; its code is kept in code_.
  std::string move(std::int32_t dx, std::int32_t dy) {
    const Injection outcome = pointer_->inject(dx, dy, fakes::moveDeadline());
    EXPECT_EQ(outcome.count, outcome.error ? 0u : 1u);
    code_ = outcome.error.code();
    return outcome.error ? std::string(describe(outcome.error).view()) : "sent";
  }
  std::vector<std::string> calls() { return std::exchange(system_.calls, {}); }

  Fake system_;
  FaultCode code_;
  SystemCalls saved_{};
  std::optional<PortalPointer> pointer_{std::in_place};
};

const std::string getVersion = "get /org/freedesktop/portal/desktop org.freedesktop.portal.RemoteDesktop version u";
const std::string getDevices =
    "get /org/freedesktop/portal/desktop org.freedesktop.portal.RemoteDesktop AvailableDeviceTypes u";

// The session that the first requests of a process open: tokens nudge1 (the
// session), nudge2, nudge3 and nudge4 (the requests).
std::vector<std::string> opening(const std::string& selectOptions) {
  return {
      "connect",
      getVersion,
      getDevices,
      "GetNameOwner org.freedesktop.portal.Desktop",
      "subscribe " + requestPath + "nudge2 Response",
      "CreateSession {handle_token=nudge2 session_handle_token=nudge1}",
      "subscribe " + sessionPath + "nudge1 Closed",
      "subscribe " + requestPath + "nudge3 Response",
      "SelectDevices " + sessionPath + "nudge1 {handle_token=nudge3 types=2" + selectOptions + "}",
      "subscribe " + requestPath + "nudge4 Response",
      "Start " + sessionPath + "nudge1  {handle_token=nudge4}",
  };
}

TEST_F(Portal, TheFirstMoveOpensOneSessionAndEveryMoveIsOneMotion) {
  EXPECT_EQ(move(24, -6), "sent");
  std::vector<std::string> expected{"dlopen libsystemd.so.0"};
  for (const std::string& call : opening("")) expected.push_back(call);
  expected.push_back("NotifyPointerMotion " + sessionPath + "nudge1 {} 24 -6");
  EXPECT_EQ(calls(), expected);

  EXPECT_EQ(move(-3, -2), "sent");
  EXPECT_EQ(calls(), std::vector<std::string>{"NotifyPointerMotion " + sessionPath + "nudge1 {} -3 -2"});

  // Destroying the pointer closes the session before it disconnects; the close is sent without
  // waiting for an answer.
  pointer_.reset();
  EXPECT_EQ(calls(), (std::vector<std::string>{
                         "send org.freedesktop.portal.Session.Close " + sessionPath + "nudge1",
                         "disconnect",
                     }));
}

TEST_F(Portal, RefusalsAreAnsweredWithWhatHappened) {
  struct Case {
    const char* name;
    void (*arrange)(Fake&);
    FaultCode code;
    const char* error;
  };
  const FaultCode unavailable = PointerFault::portalUnavailable;
  const FaultCode failed = PointerFault::portalFailed;
  const Case cases[] = {
      {"no library", [](Fake& f) { f.missing = {"libsystemd.so.0"}; }, BaseFault::libraryUnavailable,
       "load libsystemd.so.0: libsystemd.so.0: cannot open shared object file: No such file or directory"},
      {"no bus", [](Fake& f) { f.portal.openResult = -ENOENT; }, unavailable,
       "RemoteDesktop portal: cannot connect to the session bus: No such file or directory"},
      {"no portal",
       [](Fake& f) { f.portal.propertyError = "No such interface \"org.freedesktop.portal.RemoteDesktop\""; },
       unavailable,
       "RemoteDesktop portal: not available on the session bus: No such interface "
       "\"org.freedesktop.portal.RemoteDesktop\"; it needs xdg-desktop-portal and the desktop's backend of it"},
      {"no owner of the portal", [](Fake& f) { f.portal.ownerError = "The name is not activatable"; }, unavailable,
       "RemoteDesktop portal: not available on the session bus: The name is not activatable"},
      {"a backend without RemoteDesktop", [](Fake& f) { f.portal.availableDevices = 0; }, unavailable,
       "RemoteDesktop portal: offers no pointer on the session bus; the desktop's backend of it has none"},
      {"session not created", [](Fake& f) { f.portal.codes["CreateSession"] = 2; }, failed,
       "RemoteDesktop portal: CreateSession ended without success"},
      {"no pointer granted", [](Fake& f) { f.portal.devices = "1"; }, PointerFault::portalWithoutPointer,
       "the desktop granted remote control without the pointer"},
      {"motion refused", [](Fake& f) { f.portal.notifyError = "Invalid session"; }, failed,
       "RemoteDesktop portal: NotifyPointerMotion: Invalid session; the next move opens a new session"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pointer_.reset();  // before the fake it holds subscriptions in
    system_ = {};
    pointer_.emplace();
    c.arrange(system_);
    EXPECT_EQ(move(5, -6), c.error);
    EXPECT_EQ(code_, c.code);
    // Each is tried again on the next move.
    calls();
    move(5, -6);
    EXPECT_NE(calls(), std::vector<std::string>{});
  }
}

TEST_F(Portal, ADeclinedRequestIsFinalForTheProcess) {
  system_.portal.codes["Start"] = 1;
  EXPECT_EQ(move(24, -6), "the desktop declined remote pointer control");
  calls();
  EXPECT_EQ(move(24, -6), "the desktop declined remote pointer control");
  EXPECT_EQ(code_, PointerFault::portalDeclined);
  EXPECT_EQ(calls(), std::vector<std::string>{});
}

// Any client of the session bus can send a signal on a request's path: one
// that is not the portal cannot grant the session.
TEST_F(Portal, AResponseFromAnotherConnectionIsNotTheAnswer) {
  system_.portal.responder = ":1.99";
  EXPECT_EQ(move(24, -6), "the desktop did not answer the request for remote pointer control within 60 s");
  EXPECT_EQ(code_, PointerFault::portalUnanswered);
  const std::vector<std::string> made = calls();
  EXPECT_EQ(std::count(made.begin(), made.end(), "NotifyPointerMotion " + sessionPath + "nudge1 {} 24 -6"), 0);

  system_.portal.responder = portalOwner;
  EXPECT_EQ(move(24, -6), "sent");
}

TEST_F(Portal, AnUnansweredRequestIsClosedAtTheBoundAndAskedAgainByTheNextMove) {
  system_.portal.unanswered = "Start";
  EXPECT_EQ(move(24, -6), "the desktop did not answer the request for remote pointer control within 60 s");
  EXPECT_EQ(code_, PointerFault::portalUnanswered);
  EXPECT_EQ(system_.portal.milliseconds, portalConsentMilliseconds);
  const std::vector<std::string> made = calls();
  const std::vector<std::string> end(made.end() - 3, made.end());
  EXPECT_EQ(end, (std::vector<std::string>{
                     "send org.freedesktop.portal.Request.Close " + requestPath + "nudge4",
                     "send org.freedesktop.portal.Session.Close " + sessionPath + "nudge1",
                     "disconnect",
                 }));

  system_.portal.unanswered.clear();
  EXPECT_EQ(move(24, -6), "sent");
  EXPECT_EQ(calls()[0], "connect");
}

// Every call waits inside the move's deadline: the probe and later moves
// inside a move's bound, the move that opens the session (where the user is
// asked) inside the consent bound, counted from the move's start.
TEST_F(Portal, ACallThatIsNeverAnsweredEndsTheMoveByItsDeadline) {
  struct Case {
    const char* silent;
    std::string error;
    std::int64_t milliseconds;  // the move's whole wait
  };
  const Case cases[] = {
      {"version", "RemoteDesktop portal: not available on the session bus: no answer within 10 s",
       backendAnswerMilliseconds},
      {"GetNameOwner", "RemoteDesktop portal: not available on the session bus: no answer within 10 s",
       backendAnswerMilliseconds},
      {"SelectDevices", "RemoteDesktop portal: SelectDevices: no answer within 60 s", portalConsentMilliseconds},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.silent);
    pointer_.reset();  // before the fake it holds subscriptions in
    system_ = {};
    pointer_.emplace();
    system_.portal.silent = {c.silent};
    Error fault = pointer_->open(fakes::moveDeadline());
    if (!fault) fault = pointer_->inject(24, -6, fakes::moveDeadline()).error;
    EXPECT_EQ(fault.code(), PointerFault::portalUnanswered);
    EXPECT_EQ(describe(fault).view(), c.error);
    EXPECT_EQ(system_.portal.milliseconds, c.milliseconds);
  }
}

// A motion the portal never answers holds that move for its bound only; the
// session stays, and the next move asks again.
TEST_F(Portal, AnUnansweredMotionEndsTheMoveByItsDeadlineAndKeepsTheSession) {
  EXPECT_EQ(move(24, -6), "sent");
  system_.portal.silent = {"NotifyPointerMotion"};
  for (int later = 0; later < 2; ++later) {
    calls();
    const std::int64_t before = system_.portal.milliseconds;
    EXPECT_EQ(move(-3, -2), "RemoteDesktop portal: NotifyPointerMotion: no answer within 10 s");
    EXPECT_EQ(code_, PointerFault::portalUnanswered);
    EXPECT_EQ(system_.portal.milliseconds - before, backendAnswerMilliseconds);
    EXPECT_EQ(calls(), std::vector<std::string>{"NotifyPointerMotion " + sessionPath + "nudge1 {} -3 -2"});
  }
  system_.portal.silent.clear();
  EXPECT_EQ(move(-3, -2), "sent");
}

TEST_F(Portal, ALostSessionIsAnsweredAndTheNextMoveOpensANewOne) {
  struct Case {
    const char* name;
    void (*lose)(Fake&);
    FaultCode code;
    const char* error;
  };
  const Case cases[] = {
      {"closed by the desktop", [](Fake& f) { f.portal.signal(sessionPath + "nudge1", fakes::response(0, {})); },
       PointerFault::portalClosed, "the desktop closed the remote pointer session; the next move opens a new one"},
      {"bus lost", [](Fake& f) { f.portal.processResult = -ECONNRESET; }, PointerFault::portalBusLost,
       "RemoteDesktop portal: session bus connection lost (Connection reset by peer); the next move connects "
       "again"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pointer_.reset();  // before the fake it holds subscriptions in
    system_ = {};
    pointer_.emplace();
    EXPECT_EQ(move(24, -6), "sent");
    c.lose(system_);
    calls();
    EXPECT_EQ(move(24, -6), c.error);
    EXPECT_EQ(code_, c.code);
    EXPECT_EQ(calls().back(), "disconnect");
    system_.portal.processResult = 0;
    EXPECT_EQ(move(-3, -2), "sent");
    EXPECT_EQ(calls()[0], "connect");
  }
}

// The lock on restore-token.lock is taken before the session is created and
// let go once the token Start handed back is kept: another host of the user
// reads the token only then.
TEST_F(Portal, APersistingPortalGetsTheKeptTokenAndKeepsTheNewOneForTheUserAlone) {
  system_.portal.version = 2;
  system_.environment["XDG_STATE_HOME"] = "/state";
  system_.folders = {"/state", "/state/nudge"};
  system_.files["/state/nudge/restore-token"] = "old-token";
  system_.portal.restoreToken = "new-token";
  EXPECT_EQ(move(24, -6), "sent");

  std::vector<std::string> expected{"dlopen libsystemd.so.0"};
  std::vector<std::string> open = opening(" persist_mode=2 restore_token=old-token");
  // The token is read once the session exists, before the devices are selected.
  const auto owner = std::find(open.begin(), open.end(), "GetNameOwner org.freedesktop.portal.Desktop") + 1;
  const auto created = std::find(open.begin(), open.end(), "subscribe " + sessionPath + "nudge1 Closed") + 1;
  expected.insert(expected.end(), open.begin(), owner);
  expected.insert(expected.end(), {"mkdir /state 0700", "mkdir /state/nudge 0700", "lstat /state/nudge",
                                   "create /state/nudge/restore-token.lock 0600"});
  expected.insert(expected.end(), owner, created);
  expected.insert(expected.end(),
                  {"lstat /state/nudge", "open /state/nudge/restore-token", "close /state/nudge/restore-token"});
  expected.insert(expected.end(), created, open.end());
  expected.insert(expected.end(), {
                                      "mkdir /state 0700",
                                      "mkdir /state/nudge 0700",
                                      "lstat /state/nudge",
                                      "create /state/nudge/restore-token.aaaaaaaaaaaa 0600",
                                      "write /state/nudge/restore-token.aaaaaaaaaaaa new-token",
                                      "fsync /state/nudge/restore-token.aaaaaaaaaaaa",
                                      "close /state/nudge/restore-token.aaaaaaaaaaaa",
                                      "rename /state/nudge/restore-token.aaaaaaaaaaaa /state/nudge/restore-token",
                                      "close /state/nudge/restore-token.lock",
                                      "NotifyPointerMotion " + sessionPath + "nudge1 {} 24 -6",
                                  });
  EXPECT_EQ(calls(), expected);
  EXPECT_EQ(system_.files["/state/nudge/restore-token"], "new-token");
  EXPECT_EQ(system_.modes["/state/nudge/restore-token"], 0600u);
  EXPECT_FALSE(system_.files.contains("/state/nudge/restore-token.aaaaaaaaaaaa"));
}

// Another host holds the lock while its user answers the dialog: this host
// waits for it, looking every restoreTokenLockPollMilliseconds, and then
// reads the token that host kept. One that never lets go holds this host
// no longer than the bound: it goes on without the lock and opens its session.
TEST_F(Portal, AnotherHostsLockIsWaitedForWithinItsBoundAndTheHostGoesOn) {
  struct Case {
    const char* name;
    std::int64_t heldMilliseconds;
    std::int64_t waitedMilliseconds;
    bool locked;
  };
  const std::int64_t never = std::numeric_limits<std::int64_t>::max();
  // The move that opens the session waits for the user: the lock's bound is within it.
  const std::int64_t bound = std::min(restoreTokenLockMilliseconds, portalConsentMilliseconds);
  const Case cases[] = {
      {"let go after 40 ms", 40, 40, true},
      {"never let go", never, bound, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pointer_.reset();  // before the fake it holds subscriptions in
    system_ = {};
    pointer_.emplace();
    system_.portal.version = 2;
    system_.environment["XDG_STATE_HOME"] = "/state";
    system_.folders = {"/state", "/state/nudge"};
    system_.files["/state/nudge/restore-token"] = "kept-token";
    system_.portal.restoreToken = "new-token";
    system_.lockHeldUntil = c.heldMilliseconds;
    const std::string answer = move(24, -6);
    EXPECT_EQ(system_.portal.milliseconds, c.waitedMilliseconds);
    EXPECT_EQ(system_.lockTries, c.waitedMilliseconds / restoreTokenLockPollMilliseconds + 1);
    const std::vector<std::string> made = calls();
    const auto created = std::find(made.begin(), made.end(), "create /state/nudge/restore-token.lock 0600");
    const auto session =
        std::find(made.begin(), made.end(), "CreateSession {handle_token=nudge2 session_handle_token=nudge1}");
    const auto unlocked = std::find(made.begin(), made.end(), "close /state/nudge/restore-token.lock");
    ASSERT_NE(created, made.end());
    ASSERT_NE(unlocked, made.end());
    // A lock not taken is let go of before the session is asked for; a lock
    // taken once the token Start handed back is kept.
    EXPECT_EQ(unlocked < session, !c.locked);
    EXPECT_EQ(answer, "sent");
    EXPECT_NE(std::find(made.begin(), made.end(),
                        "SelectDevices " + sessionPath +
                            "nudge1 {handle_token=nudge3 types=2 persist_mode=2 restore_token=kept-token}"),
              made.end());
    EXPECT_EQ(system_.files["/state/nudge/restore-token"], "new-token");
  }
}

TEST_F(Portal, WithoutAKeptTokenAPersistingPortalIsAskedToPersistAndTheTokenGoesBelowHome) {
  system_.portal.version = 2;
  system_.environment["XDG_STATE_HOME"] = "relative/is/ignored";
  system_.portal.restoreToken = "new-token";
  EXPECT_EQ(move(24, -6), "sent");
  const std::vector<std::string> made = calls();
  EXPECT_NE(std::find(made.begin(), made.end(),
                      "SelectDevices " + sessionPath + "nudge1 {handle_token=nudge3 types=2 persist_mode=2}"),
            made.end());
  EXPECT_NE(std::find(made.begin(), made.end(), "mkdir /home/u/.local 0700"), made.end());
  EXPECT_EQ(system_.files["/home/u/.local/state/nudge/restore-token"], "new-token");
}

TEST_F(Portal, ATokenFileThatHoldsNoTokenIsNotOffered) {
  system_.portal.version = 2;
  system_.folders = {"/home/u/.local/state/nudge"};
  for (const std::string& bytes : {std::string("two words"), std::string(maximumRestoreTokenBytes + 1, 'a')}) {
    SCOPED_TRACE(bytes.size());
    system_.calls.clear();
    system_.files["/home/u/.local/state/nudge/restore-token"] = bytes;
    pointer_.emplace();
    EXPECT_EQ(move(24, -6), "sent");
    const std::vector<std::string> made = calls();
    EXPECT_NE(std::find(made.begin(), made.end(),
                        "SelectDevices " + sessionPath + "nudge1 {handle_token=nudge3 types=2 persist_mode=2}"),
              made.end());
  }
}

// A FIFO planted where the token is kept would hold the first move until
// someone writes to it: it is not read, and no token is offered.
TEST_F(Portal, ATokenPathThatIsNoRegularFileIsNotRead) {
  system_.portal.version = 2;
  const std::string path = "/home/u/.local/state/nudge/restore-token";
  system_.folders = {"/home/u/.local/state/nudge"};
  system_.files[path] = "fifo-token";
  system_.fifos.insert(path);
  EXPECT_EQ(move(24, -6), "sent");
  const std::vector<std::string> made = calls();
  EXPECT_NE(std::find(made.begin(), made.end(),
                      "SelectDevices " + sessionPath + "nudge1 {handle_token=nudge3 types=2 persist_mode=2}"),
            made.end());
}

// With a shared XDG_STATE_HOME, a nudge folder that another user made is
// not ours to read a token from or to leave one in: the move goes on, and
// the portal asks the user.
TEST_F(Portal, ANudgeFolderThatIsNotTheUsersOwnHoldsNoToken) {
  system_.portal.version = 2;
  system_.environment["XDG_STATE_HOME"] = "/shared";
  system_.folders = {"/shared", "/shared/nudge"};
  system_.foreignFolders = {"/shared/nudge"};
  system_.files["/shared/nudge/restore-token"] = "planted-token";
  system_.portal.restoreToken = "new-token";
  EXPECT_EQ(move(24, -6), "sent");
  const std::vector<std::string> made = calls();
  EXPECT_NE(std::find(made.begin(), made.end(),
                      "SelectDevices " + sessionPath + "nudge1 {handle_token=nudge3 types=2 persist_mode=2}"),
            made.end());
  EXPECT_EQ(std::count_if(made.begin(), made.end(), [](const std::string& call) { return call.starts_with("open "); }),
            0);
  EXPECT_EQ(
      std::count_if(made.begin(), made.end(), [](const std::string& call) { return call.starts_with("create "); }), 0);
  EXPECT_EQ(system_.files["/shared/nudge/restore-token"], "planted-token");
}

// Silent peers on the real system. sd-bus reads the bus's address from the
// environment itself, so the tests set it there.
class ScopedBusAddress {
 public:
  explicit ScopedBusAddress(const std::string& address) {
    if (const char* was = std::getenv(variable)) saved_ = was;
    ::setenv(variable, address.c_str(), 1);
  }
  ~ScopedBusAddress() {
    if (saved_) {
      ::setenv(variable, saved_->c_str(), 1);
    } else {
      ::unsetenv(variable);
    }
  }

 private:
  static constexpr const char* variable = "DBUS_SESSION_BUS_ADDRESS";
  std::optional<std::string> saved_;
};

// A session bus socket that takes the connection and never greets it: the
// probe is answered by its deadline.
TEST(PortalSilentPeer, ABusThatNeverGreetsIsAnsweredByTheDeadline) {
  char folder[] = "/tmp/nudge-bus-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/bus";
  {
    fakes::SilentListener bus(path, false);
    const ScopedBusAddress address("unix:path=" + path);
    PortalPointer pointer;
    fakes::Stopwatch watch;
    const Error fault = pointer.open(Deadline::in(fakes::silentBoundMilliseconds));
    if (fault.code() == BaseFault::libraryUnavailable) GTEST_SKIP() << describe(fault).view();
    EXPECT_EQ(fault.code(), PointerFault::portalUnanswered);
    EXPECT_EQ(describe(fault).view(), "RemoteDesktop portal: cannot connect to the session bus: no answer within 1 s");
    EXPECT_LT(watch.milliseconds(), fakes::silentBoundMilliseconds + fakes::silentSlackMilliseconds);
  }
  ::rmdir(folder);
}

// A private session bus (dbus-daemon) on which a connection owns the
// portal's name and never answers what it is sent.
TEST(PortalSilentPeer, APortalNameThatNeverRepliesIsAnsweredByTheDeadline) {
  char folder[] = "/tmp/nudge-bus-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/bus";
  const std::string listen = "--address=unix:path=" + path;
  const char* argv[] = {"dbus-daemon", "--session", "--nofork", "--nopidfile", listen.c_str(), nullptr};
  pid_t daemon = -1;
  if (::posix_spawnp(&daemon, "dbus-daemon", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0)
    GTEST_SKIP() << "no dbus-daemon (Debian package dbus-daemon)";
  struct stat status {};
  for (int look = 0; look < 500 && ::stat(path.c_str(), &status) != 0; ++look) ::usleep(10'000);
  {
    const ScopedBusAddress address("unix:path=" + path);
    // The silent owner: sd-bus of the test's own, which claims the name and
    // then reads nothing.
    SystemLibrary sdBus(sdBusLibrary);
    decltype(&sd_bus_open_user) open = nullptr;
    decltype(&sd_bus_request_name) request = nullptr;
    decltype(&sd_bus_flush_close_unref) close = nullptr;
    const LibrarySymbol symbols[] = {
        {"sd_bus_open_user", open}, {"sd_bus_request_name", request}, {"sd_bus_flush_close_unref", close}};
    ASSERT_FALSE(sdBus.load(symbols));
    sd_bus* owner = nullptr;
    ASSERT_GE(open(&owner), 0);
    ASSERT_GE(request(owner, "org.freedesktop.portal.Desktop", 0), 0);

    PortalPointer pointer;
    for (int move = 0; move < 2; ++move) {
      fakes::Stopwatch watch;
      const Error fault = pointer.open(Deadline::in(fakes::silentBoundMilliseconds));
      EXPECT_EQ(fault.code(), PointerFault::portalUnanswered);
      EXPECT_EQ(describe(fault).view(), "RemoteDesktop portal: not available on the session bus: no answer within 1 s");
      EXPECT_LT(watch.milliseconds(), fakes::silentBoundMilliseconds + fakes::silentSlackMilliseconds);
    }
    close(owner);
  }
  ::kill(daemon, SIGTERM);
  ::waitpid(daemon, nullptr, 0);
  ::unlink(path.c_str());
  ::rmdir(folder);
}

}  // namespace
}  // namespace nudge
