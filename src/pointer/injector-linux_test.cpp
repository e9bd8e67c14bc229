// The choice of backend through the system-call table: uinput where the node
// opens, the portal in a Wayland session, XTEST where a display is named and
// is not Xwayland, otherwise what is missing, found once; each backend's
// libraries are loaded only when it is tried, and a failed load is tried
// again on the next move. XCB is a stand-in that the library loader finds.

#include "pointer/injector-linux.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/uinput.h>
#include <xcb/xcbext.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "base/system-calls-posix.hpp"
#include "system-calls-override.hpp"

namespace nudge {
namespace {

constexpr int uinputFd = 5;

struct FakeSystem {
  int uinputErrno = ENOENT;                        // 0: the node opens
  int createErrno = 0;                             // UI_DEV_CREATE fails with this, unless 0
  const char* display = nullptr;                   // DISPLAY
  std::map<std::string, std::string> environment;  // the other variables
  std::map<std::string, bool> libraries;           // which load; missing ones do not
  std::string missingSymbol;
  bool xwaylandExtension = false;              // the server has XWAYLAND
  std::vector<std::string> outputs{"screen"};  // its RandR outputs' names
  std::vector<std::string> calls;
};
FakeSystem* fake = nullptr;

// Distinct addresses to stand for loaded libraries and found symbols.
char libraryHandle;
char symbolAddress;

// An X server through XCB: replies are allocated, as the caller frees them.
xcb_extension_t xtestIdentity{"XTEST", 0};
xcb_extension_t randrIdentity{"RANDR", 0};
char connection;
xcb_setup_t setup{};
xcb_screen_t screen{};
xcb_randr_output_t outputIds[] = {0, 1, 2, 3};

template <typename Reply>
Reply* allocated() {
  return static_cast<Reply*>(std::calloc(1, sizeof(Reply)));
}

const std::map<std::string, void*> xcbSymbols{
    {"xcb_connect", reinterpret_cast<void*>(+[](const char*, int*) {
       fake->calls.push_back("connect");
       return reinterpret_cast<xcb_connection_t*>(&connection);
     })},
    {"xcb_connection_has_error", reinterpret_cast<void*>(+[](xcb_connection_t*) { return 0; })},
    {"xcb_disconnect", reinterpret_cast<void*>(+[](xcb_connection_t*) { fake->calls.push_back("disconnect"); })},
    {"xcb_get_extension_data", reinterpret_cast<void*>(+[](xcb_connection_t*, xcb_extension_t*) {
       static xcb_query_extension_reply_t present{};
       present.present = 1;
       return static_cast<const xcb_query_extension_reply_t*>(&present);
     })},
    {"xcb_query_extension", reinterpret_cast<void*>(+[](xcb_connection_t*, std::uint16_t size, const char* name) {
       fake->calls.push_back("query " + std::string(name, size));
       return xcb_query_extension_cookie_t{};
     })},
    {"xcb_query_extension_reply",
     reinterpret_cast<void*>(+[](xcb_connection_t*, xcb_query_extension_cookie_t, xcb_generic_error_t**) {
       auto* reply = allocated<xcb_query_extension_reply_t>();
       reply->present = fake->xwaylandExtension;
       return reply;
     })},
    {"xcb_get_setup", reinterpret_cast<void*>(+[](xcb_connection_t*) { return &setup; })},
    {"xcb_setup_roots_iterator", reinterpret_cast<void*>(+[](const xcb_setup_t*) {
       return xcb_screen_iterator_t{&screen, 1, 0};
     })},
    {"xcb_randr_get_screen_resources_current", reinterpret_cast<void*>(+[](xcb_connection_t*, xcb_window_t) {
       return xcb_randr_get_screen_resources_current_cookie_t{};
     })},
    {"xcb_randr_get_screen_resources_current_reply",
     reinterpret_cast<void*>(
         +[](xcb_connection_t*, xcb_randr_get_screen_resources_current_cookie_t, xcb_generic_error_t**) {
           return allocated<xcb_randr_get_screen_resources_current_reply_t>();
         })},
    {"xcb_randr_get_screen_resources_current_outputs",
     reinterpret_cast<void*>(+[](const xcb_randr_get_screen_resources_current_reply_t*) {
       return static_cast<xcb_randr_output_t*>(outputIds);
     })},
    {"xcb_randr_get_screen_resources_current_outputs_length",
     reinterpret_cast<void*>(+[](const xcb_randr_get_screen_resources_current_reply_t*) {
       return static_cast<int>(fake->outputs.size());
     })},
    {"xcb_randr_get_output_info",
     reinterpret_cast<void*>(+[](xcb_connection_t*, xcb_randr_output_t output, xcb_timestamp_t) {
       return xcb_randr_get_output_info_cookie_t{output};
     })},
    {"xcb_randr_get_output_info_reply",
     reinterpret_cast<void*>(+[](xcb_connection_t*, xcb_randr_get_output_info_cookie_t cookie, xcb_generic_error_t**) {
       auto* reply = allocated<xcb_randr_get_output_info_reply_t>();
       reply->crtc = cookie.sequence;  // which output, for the name
       return reply;
     })},
    {"xcb_randr_get_output_info_name", reinterpret_cast<void*>(+[](const xcb_randr_get_output_info_reply_t* reply) {
       return reinterpret_cast<std::uint8_t*>(fake->outputs[reply->crtc].data());
     })},
    {"xcb_randr_get_output_info_name_length",
     reinterpret_cast<void*>(+[](const xcb_randr_get_output_info_reply_t* reply) {
       return static_cast<int>(fake->outputs[reply->crtc].size());
     })},
    {"xcb_test_fake_input_checked",
     reinterpret_cast<void*>(+[](xcb_connection_t*, std::uint8_t, std::uint8_t, std::uint32_t, xcb_window_t,
                                 std::int16_t x, std::int16_t y, std::uint8_t) {
       fake->calls.push_back("motion " + std::to_string(x) + " " + std::to_string(y));
       return xcb_void_cookie_t{};
     })},
    {"xcb_request_check",
     reinterpret_cast<void*>(+[](xcb_connection_t*, xcb_void_cookie_t) -> xcb_generic_error_t* { return nullptr; })},
    {"xcb_test_id", &xtestIdentity},
    {"xcb_randr_id", &randrIdentity},
};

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
    [](const char* file, int mode) -> void* {
      fake->calls.push_back("dlopen " + std::string(file) + (mode == (RTLD_NOW | RTLD_LOCAL) ? "" : " (mode?)"));
      return fake->libraries[file] ? &libraryHandle : nullptr;
    },
    [](void*, const char* name) -> void* {
      if (name == fake->missingSymbol) return nullptr;
      const auto found = xcbSymbols.find(name);
      return found == xcbSymbols.end() ? &symbolAddress : found->second;
    },
    []() -> char* {
      static char text[] = "cannot open shared object file: No such file or directory";
      return text;
    },
    [](const char* name) -> char* {
      if (std::string(name) == "DISPLAY") return const_cast<char*>(fake->display);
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
    [](int, struct stat* status) -> int {
      *status = {};
      status->st_mode = S_IFREG;  // what the fake opens is a file
      return 0;
    },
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

TEST_F(Choice, AWaylandSessionTakesThePortalAndXtestOnlyAServerThatIsNotXwayland) {
  const std::map<std::string, bool> everything{
      {"libxcb.so.1", true}, {"libxcb-xtest.so.0", true}, {"libxcb-randr.so.0", true}};
  const std::string xcb = "dlopen libxcb.so.1";
  const std::string xtest = "dlopen libxcb-xtest.so.0";
  const std::string randr = "dlopen libxcb-randr.so.0";
  const std::string xwayland =
      "X11 display \":0\": the server is Xwayland, whose XTEST does not move the desktop's pointer; run the host "
      "in the Wayland session (WAYLAND_DISPLAY) or give it write access to /dev/uinput";
  struct Case {
    const char* name;
    std::map<std::string, std::string> environment;
    bool xwaylandExtension;
    std::vector<std::string> outputs;
    LinuxInjector::Backend backend;
    std::string answer;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"WAYLAND_DISPLAY",
       {{"WAYLAND_DISPLAY", "wayland-0"}},
       false,
       {},
       LinuxInjector::Backend::portal,
       "load libsystemd.so.0: cannot open shared object file: No such file or directory",
       {"dlopen libsystemd.so.0"}},
      {"XDG_SESSION_TYPE",
       {{"XDG_SESSION_TYPE", "wayland"}},
       false,
       {},
       LinuxInjector::Backend::portal,
       "load libsystemd.so.0: cannot open shared object file: No such file or directory",
       {"dlopen libsystemd.so.0"}},
      {"X11",
       {{"XDG_SESSION_TYPE", "x11"}},
       false,
       {"screen"},
       LinuxInjector::Backend::xtest,
       "sent",
       {xcb, xtest, "connect", "query XWAYLAND", randr, "motion 24 -6"}},
      {"Xwayland 23.1 and later",
       {},
       true,
       {"DP-1"},
       LinuxInjector::Backend::none,
       xwayland,
       {xcb, xtest, "connect", "query XWAYLAND", "disconnect"}},
      {"Xwayland 22",
       {},
       false,
       {"XWAYLAND0", "XWAYLAND1"},
       LinuxInjector::Backend::none,
       xwayland,
       {xcb, xtest, "connect", "query XWAYLAND", randr, "disconnect"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    system_ = {};
    system_.uinputErrno = EACCES;
    system_.display = ":0";
    system_.environment = c.environment;
    system_.libraries = everything;
    system_.xwaylandExtension = c.xwaylandExtension;
    system_.outputs = c.outputs;
    LinuxInjector injector;
    const Injection outcome = injector.inject(24, -6);
    EXPECT_EQ(outcome.error ? std::string(describe(outcome.error).view()) : "sent", c.answer);
    EXPECT_EQ(injector.backend(), c.backend);
    std::vector<std::string> expected{"open /dev/uinput"};
    expected.insert(expected.end(), c.calls.begin(), c.calls.end());
    EXPECT_EQ(system_.calls, expected);
  }
}

}  // namespace
}  // namespace nudge
