// The choice of backend through the system-call table: uinput where the node
// opens, XTEST where a display is named, otherwise what is missing, found
// once; the XCB libraries are loaded only when XTEST is tried, and a failed
// load is tried again on the next move.

#include "pointer/injector-linux.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/uinput.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "base/system-calls-posix.hpp"
#include "system-calls-override.hpp"

namespace nudge {
namespace {

constexpr int uinputFd = 5;

struct FakeSystem {
  int uinputErrno = ENOENT;               // 0: the node opens
  int createErrno = 0;                    // UI_DEV_CREATE fails with this, unless 0
  const char* display = nullptr;          // DISPLAY
  std::map<std::string, bool> libraries;  // which load; missing ones do not
  std::string missingSymbol;
  std::vector<std::string> calls;
};
FakeSystem* fake = nullptr;

// Distinct addresses to stand for loaded libraries and found symbols.
char libraryHandle;
char symbolAddress;

const SystemCalls fakeCalls{
    [](int, void*, std::size_t) -> ssize_t { return -1; },
    [](int fd, const void*, std::size_t size) -> ssize_t {
      fake->calls.push_back("write " + std::to_string(fd));
      return static_cast<ssize_t>(size);
    },
    [](const char* path, int) -> int {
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
    [](int, unsigned long request, std::uintptr_t) -> int {
      if (request == UI_DEV_CREATE && fake->createErrno != 0) return errno = fake->createErrno, -1;
      return 0;
    },
    [](const timespec*, timespec*) -> int { return 0; },
    [](const char* file, int mode) -> void* {
      fake->calls.push_back("dlopen " + std::string(file) + (mode == (RTLD_NOW | RTLD_LOCAL) ? "" : " (mode?)"));
      return fake->libraries[file] ? &libraryHandle : nullptr;
    },
    [](void*, const char* name) -> void* { return name == fake->missingSymbol ? nullptr : &symbolAddress; },
    []() -> char* {
      static char text[] = "cannot open shared object file: No such file or directory";
      return text;
    },
    [](const char* name) -> char* {
      return std::string(name) == "DISPLAY" ? const_cast<char*>(fake->display) : nullptr;
    },
    [](int) -> int { return 0; },
};

class Choice : public testing::Test {
 protected:
  void SetUp() override { fake = &system_; }
  void TearDown() override { fake = nullptr; }

  FakeSystem system_;
  doubles::SystemCallsOverride calls_{fakeCalls};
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
  EXPECT_EQ(describe(outcome.error).view(), "create the uinput pointer: UI_DEV_CREATE: Invalid argument");
  EXPECT_EQ(injector.backend(), LinuxInjector::Backend::none);
}

TEST_F(Choice, XcbLibrariesAreLoadedOnlyForADisplayAndALoadFailureIsAnswered) {
  struct Case {
    std::map<std::string, bool> libraries;
    std::string missingSymbol;
    const char* error;
    std::vector<std::string> loads;
  };
  const std::string xcb = "dlopen libxcb.so.1";
  const std::string xtest = "dlopen libxcb-xtest.so.0";
  const Case cases[] = {
      {{}, "", "load libxcb.so.1: cannot open shared object file: No such file or directory", {xcb}},
      {{{"libxcb.so.1", true}},
       "",
       "load libxcb-xtest.so.0: cannot open shared object file: No such file or directory",
       {xcb, xtest}},
      {{{"libxcb.so.1", true}, {"libxcb-xtest.so.0", true}},
       "xcb_test_fake_input_checked",
       "find xcb_test_fake_input_checked in libxcb-xtest.so.0: cannot open shared object file: No such file or "
       "directory",
       {xcb, xtest}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    system_ = {};
    system_.uinputErrno = EACCES;
    system_.display = ":99";
    system_.libraries = c.libraries;
    system_.missingSymbol = c.missingSymbol;
    LinuxInjector injector;
    for (int move = 0; move < 2; ++move) {
      system_.calls.clear();
      const Injection outcome = injector.inject(1, -1);
      EXPECT_EQ(outcome.count, 0u);
      EXPECT_EQ(describe(outcome.error).view(), c.error);
      // Every move tries again from the start.
      std::vector<std::string> expected{"open /dev/uinput"};
      expected.insert(expected.end(), c.loads.begin(), c.loads.end());
      EXPECT_EQ(system_.calls, expected);
    }
  }
}

}  // namespace
}  // namespace nudge
