// The uinput pointer through the system-call table: the calls it makes, in
// order, the bytes it writes, how it fails at each step and how long it
// waits before the first event. No /dev/uinput is touched.

#include "pointer/uinput-pointer-linux.hpp"

#include <fcntl.h>
#include <linux/input.h>
#include <linux/uinput.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/system-calls-posix.hpp"
#include "pointer/faults.hpp"
#include "system-calls-override.hpp"

namespace nudge {
namespace {

constexpr int uinputFd = 7;
constexpr int recordFd = 8;

// A stand-in for the system: records every call as a line of text, fails the
// call numbered failAt (counting from 0) with failErrno, keeps the bytes
// written, and lets udev's record of the device appear after some looks.
struct FakeSystem {
  std::vector<std::string> calls;
  int failAt = -1;
  int failErrno = 0;
  std::vector<std::string> writes;
  ssize_t writeResult = -2;  // -2: all of it
  int recordAfterLooks = 0;  // -1: never
  int looks = 0;
  bool nameDevice = true;
  uinput_setup setup{};

  bool fails() {
    const bool now = static_cast<int>(calls.size()) - 1 == failAt;
    if (now) errno = failErrno;
    return now;
  }
};
FakeSystem* fake = nullptr;

std::string requestName(unsigned long request) {
  static const std::map<unsigned long, std::string> names{
      {UI_SET_EVBIT, "UI_SET_EVBIT"},
      {UI_SET_KEYBIT, "UI_SET_KEYBIT"},
      {UI_SET_RELBIT, "UI_SET_RELBIT"},
      {UI_DEV_SETUP, "UI_DEV_SETUP"},
      {UI_DEV_CREATE, "UI_DEV_CREATE"},
      {UI_DEV_DESTROY, "UI_DEV_DESTROY"},
      {UI_GET_SYSNAME(63), "UI_GET_SYSNAME(63)"},
  };
  const auto found = names.find(request);
  return found == names.end() ? "request " + std::to_string(request) : found->second;
}

const SystemCalls fakeCalls{
    [](int, void*, std::size_t) -> ssize_t { return -1; },
    [](int fd, const void* bytes, std::size_t size) -> ssize_t {
      fake->calls.push_back("write " + std::to_string(fd) + " " + std::to_string(size));
      if (fake->fails()) return -1;
      fake->writes.emplace_back(static_cast<const char*>(bytes), size);
      return fake->writeResult == -2 ? static_cast<ssize_t>(size) : fake->writeResult;
    },
    [](const char* path, int flags, mode_t) -> int {
      fake->calls.push_back("open " + std::string(path) + " " + std::to_string(flags));
      if (fake->fails()) return -1;
      if (std::string(path) == uinputPath) return uinputFd;
      if (fake->recordAfterLooks < 0 || fake->looks++ < fake->recordAfterLooks) {
        errno = ENOENT;
        return -1;
      }
      return recordFd;
    },
    [](int fd) -> int {
      fake->calls.push_back("close " + std::to_string(fd));
      return 0;
    },
    [](int) -> int { return 0; },
    [](const char*, const char*) -> int { return 0; },
    [](const char*) -> int { return 0; },
    [](const char*, mode_t) -> int { return 0; },
    [](int fd, unsigned long request, std::uintptr_t argument) -> int {
      std::string line = "ioctl " + std::to_string(fd) + " " + requestName(request);
      if (request == UI_DEV_SETUP) {
        std::memcpy(&fake->setup, reinterpret_cast<const void*>(argument), sizeof fake->setup);
      } else if (request != UI_GET_SYSNAME(63)) {
        line += " " + std::to_string(argument);
      }
      fake->calls.push_back(line);
      if (fake->fails()) return -1;
      if (request == UI_GET_SYSNAME(63)) {
        if (!fake->nameDevice) {
          errno = EINVAL;
          return -1;
        }
        std::strcpy(reinterpret_cast<char*>(argument), "input42");
      }
      return 0;
    },
    [](const timespec* duration, timespec* remaining) -> int {
      const long milliseconds = duration->tv_sec * 1000 + duration->tv_nsec / 1'000'000;
      fake->calls.push_back("sleep " + std::to_string(milliseconds) + " ms");
      if (fake->fails()) {
        // Interrupted half-way.
        remaining->tv_sec = 0;
        remaining->tv_nsec = milliseconds / 2 * 1'000'000;
        return -1;
      }
      return 0;
    },
    [](clockid_t, timespec* now) -> int {
      *now = {};
      return 0;
    },
    []() -> pid_t { return 1; },
    [](const char*, int) -> void* { return nullptr; },
    [](void*, const char*) -> void* { return nullptr; },
    []() -> char* { return nullptr; },
    [](const char*) -> char* { return nullptr; },
    [](int) -> int { return 0; },
    [](pollfd*, nfds_t, int) -> int { return 0; },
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
    // uinput opens no sockets.
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

Deadline deadline() { return Deadline::in(backendAnswerMilliseconds); }

class Uinput : public testing::Test {
 protected:
  void SetUp() override { fake = &system_; }
  void TearDown() override { fake = nullptr; }

  FakeSystem system_;
  doubles::SystemCallsOverride calls_{fakeCalls};
};

const std::string openNode = "open /dev/uinput " + std::to_string(O_WRONLY | O_NONBLOCK | O_CLOEXEC);
const std::string openRecord = "open /run/udev/data/+input:input42 " + std::to_string(O_RDONLY | O_CLOEXEC);

// Every call from opening the node to the first event's wait, when udev's
// record is there at the first look.
std::vector<std::string> creation() {
  return {
      openNode,
      "ioctl 7 UI_SET_EVBIT " + std::to_string(EV_KEY),
      "ioctl 7 UI_SET_KEYBIT " + std::to_string(BTN_LEFT),
      "ioctl 7 UI_SET_EVBIT " + std::to_string(EV_REL),
      "ioctl 7 UI_SET_RELBIT " + std::to_string(REL_X),
      "ioctl 7 UI_SET_RELBIT " + std::to_string(REL_Y),
      "ioctl 7 UI_DEV_SETUP",
      "ioctl 7 UI_DEV_CREATE 0",
      "ioctl 7 UI_GET_SYSNAME(63)",
      openRecord,
      "close 8",
      "sleep 50 ms",
  };
}

// One struct input_event of 64-bit Linux: a zero time (16 bytes; the kernel
// stamps it), type, code and value, little-endian.
std::string event(std::uint16_t type, std::uint16_t code, std::int32_t value) {
  std::string bytes(16, '\0');
  const auto put = [&](std::uint32_t number, int size) {
    for (int i = 0; i < size; ++i) bytes += static_cast<char>(number >> (8 * i) & 0xFF);
  };
  put(type, 2);
  put(code, 2);
  put(static_cast<std::uint32_t>(value), 4);
  return bytes;
}

TEST_F(Uinput, CreatesOneRelativePointerWithAButtonAndWritesEachMoveAsOneReport) {
  {
    UinputPointer pointer;
    ASSERT_FALSE(pointer.open(deadline()));
    EXPECT_TRUE(pointer.started());
    EXPECT_EQ(system_.calls, creation());
    EXPECT_EQ(system_.setup.id.bustype, BUS_VIRTUAL);
    EXPECT_STREQ(system_.setup.name, "nudge virtual pointer");
    EXPECT_EQ(system_.setup.ff_effects_max, 0u);

    struct Case {
      std::int32_t dx, dy;
      std::string bytes;
    };
    const std::string report = event(EV_SYN, SYN_REPORT, 0);
    const Case cases[] = {
        {-3, -2, event(EV_REL, REL_X, -3) + event(EV_REL, REL_Y, -2) + report},
        {24, -6, event(EV_REL, REL_X, 24) + event(EV_REL, REL_Y, -6) + report},
        {-24, 0, event(EV_REL, REL_X, -24) + report},
        {0, -1, event(EV_REL, REL_Y, -1) + report},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.dx) + "," + std::to_string(c.dy));
      system_.calls.clear();
      system_.writes.clear();
      const Injection outcome = pointer.inject(c.dx, c.dy, deadline());
      EXPECT_EQ(outcome.count, 1u);
      EXPECT_FALSE(outcome.error) << describe(outcome.error).view();
      // One write of whole events, and nothing else: the device is made once.
      EXPECT_EQ(system_.calls, std::vector<std::string>{"write 7 " + std::to_string(c.bytes.size())});
      ASSERT_EQ(system_.writes.size(), 1u);
      EXPECT_EQ(system_.writes[0], c.bytes);
    }
    // Opening again does nothing once the device exists.
    system_.calls.clear();
    EXPECT_FALSE(pointer.open(deadline()));
    EXPECT_TRUE(system_.calls.empty());
  }
  // The end of the process destroys the device and closes the node.
  EXPECT_EQ(system_.calls, (std::vector<std::string>{"ioctl 7 UI_DEV_DESTROY 0", "close 7"}));
}

TEST_F(Uinput, EachFailingStepIsReportedWithTheSystemTextAndUndone) {
  struct Case {
    int failAt;  // the call that fails, in the order of creation()
    const char* error;
  };
  const Case cases[] = {
      {1, "create the uinput pointer: UI_SET_EVBIT EV_KEY: Permission denied"},
      {2, "create the uinput pointer: UI_SET_KEYBIT BTN_LEFT: Permission denied"},
      {3, "create the uinput pointer: UI_SET_EVBIT EV_REL: Permission denied"},
      {4, "create the uinput pointer: UI_SET_RELBIT REL_X: Permission denied"},
      {5, "create the uinput pointer: UI_SET_RELBIT REL_Y: Permission denied"},
      {6, "create the uinput pointer: UI_DEV_SETUP: Permission denied"},
      {7, "create the uinput pointer: UI_DEV_CREATE: Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    system_ = {};
    system_.failAt = c.failAt;
    system_.failErrno = EACCES;
    UinputPointer pointer;
    const Error fault = pointer.open(deadline());
    EXPECT_EQ(fault.code(), PointerFault::uinputNotCreated);
    EXPECT_EQ(describe(fault).view(), c.error);
    EXPECT_FALSE(pointer.started());
    // The node is closed at once; a device never made is not destroyed.
    const std::vector<std::string> all = creation();
    std::vector<std::string> expected(all.begin(), all.begin() + c.failAt + 1);
    expected.push_back("close 7");
    EXPECT_EQ(system_.calls, expected);
    // The next attempt starts again from the node.
    system_.calls.clear();
    system_.failAt = -1;
    ASSERT_FALSE(pointer.open(deadline()));
    EXPECT_EQ(system_.calls, creation());
  }
}

TEST_F(Uinput, OpeningTheNodeAnswersTheSystemTextAlone) {
  system_.failAt = 0;
  system_.failErrno = EACCES;
  UinputPointer pointer;
  const Error fault = pointer.open(deadline());
  EXPECT_EQ(fault.code(), PointerFault::uinputUnavailable);
  EXPECT_EQ(fault.number(), std::uint64_t{EACCES});
  EXPECT_EQ(describe(fault).view(), "Permission denied");
  EXPECT_EQ(system_.calls, std::vector<std::string>{openNode});
}

TEST_F(Uinput, WritesThatFailOrFallShortAreNotCounted) {
  UinputPointer pointer;
  ASSERT_FALSE(pointer.open(deadline()));
  const std::size_t created = system_.calls.size();

  system_.failAt = static_cast<int>(created);
  system_.failErrno = ENODEV;
  Injection outcome = pointer.inject(1, -1, deadline());
  EXPECT_EQ(outcome.count, 0u);
  EXPECT_EQ(outcome.error.code(), PointerFault::uinputWriteFailed);
  EXPECT_EQ(describe(outcome.error).view(), "write /dev/uinput: No such device");

  system_.failAt = -1;
  system_.writeResult = 24;
  outcome = pointer.inject(1, -1, deadline());
  EXPECT_EQ(outcome.count, 0u);
  EXPECT_EQ(describe(outcome.error).view(), "write /dev/uinput: the kernel took 24 of 72 bytes");

  // An interrupted write is made again.
  system_.writeResult = -2;
  system_.failAt = static_cast<int>(system_.calls.size());
  system_.failErrno = EINTR;
  outcome = pointer.inject(1, -1, deadline());
  EXPECT_EQ(outcome.count, 1u);
  EXPECT_FALSE(outcome.error);
  EXPECT_EQ(system_.calls.size(), created + 4);
}

TEST_F(Uinput, TheFirstMoveWaitsForUdevWithinABound) {
  struct Case {
    const char* name;
    int recordAfterLooks;
    bool nameDevice;
    std::vector<std::string> wait;  // the calls after UI_GET_SYSNAME
  };
  std::vector<std::string> twoLooksMissing{openRecord, "sleep 10 ms", openRecord,   "sleep 10 ms",
                                           openRecord, "close 8",     "sleep 50 ms"};
  std::vector<std::string> neverThere;
  for (int look = 0; look < 100; ++look) neverThere.insert(neverThere.end(), {openRecord, "sleep 10 ms"});
  neverThere.insert(neverThere.end(), {openRecord, "sleep 50 ms"});
  const Case cases[] = {
      {"udev records the device at the third look", 2, true, twoLooksMissing},
      {"udev never records it: 1 s, then the settle time", -1, true, neverThere},
      {"the kernel gives no name: the whole bound", 0, false, {"sleep 1000 ms", "sleep 50 ms"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    system_ = {};
    system_.recordAfterLooks = c.recordAfterLooks;
    system_.nameDevice = c.nameDevice;
    UinputPointer pointer;
    ASSERT_FALSE(pointer.open(deadline()));
    const auto named = system_.calls.begin() + 9;
    EXPECT_EQ(std::vector<std::string>(named, system_.calls.end()), c.wait);
  }

  // A signal cutting the wait short does not shorten it.
  system_ = {};
  system_.failAt = 11;  // the settle time
  system_.failErrno = EINTR;
  UinputPointer pointer;
  ASSERT_FALSE(pointer.open(deadline()));
  EXPECT_EQ(std::vector<std::string>(system_.calls.begin() + 11, system_.calls.end()),
            (std::vector<std::string>{"sleep 50 ms", "sleep 25 ms"}));
}

}  // namespace
}  // namespace nudge
