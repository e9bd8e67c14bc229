// The choice of backend through the system-call table: uinput where the node
// opens; in a Wayland session the portal where the bus offers RemoteDesktop,
// else the compositor's virtual pointer where it is offered; XTEST where a
// display is named and is not Xwayland; otherwise what is missing. Each
// backend's libraries are loaded only when it is tried, and a failed load is
// tried again on the next move. XCB, sd-bus and libwayland-client are
// stand-ins that the library loader finds.

#include "pointer/injector-linux.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/uinput.h>
#include <systemd/sd-bus.h>
#include <wayland-client-core.h>
#include <xcb/xcbext.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdarg>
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
  std::uint32_t portalDevices = 0;             // what the bus's RemoteDesktop offers
  bool compositorOffers = true;                // the virtual pointer manager is a global
  bool compositorLost = false;                 // the Wayland connection is broken
  bool compositorSilent = false;               // nothing arrives on it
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

// A session bus whose portal answers AvailableDeviceTypes with
// portalDevices, whose bus names the portal's owner, and that refuses
// every other call.
char bus, ownerReply;
int callMethod(sd_bus*, const char*, const char*, const char*, const char* member, sd_bus_error*,
               sd_bus_message** reply, const char*, ...) {
  fake->calls.push_back(std::string("portal ") + member);
  if (std::string(member) != "GetNameOwner") return -ENOTCONN;
  *reply = reinterpret_cast<sd_bus_message*>(&ownerReply);
  return 0;
}
int readOwner(sd_bus_message*, const char* types, ...) {
  std::va_list arguments;
  va_start(arguments, types);
  *va_arg(arguments, const char**) = ":1.9";
  va_end(arguments);
  return 1;
}
const std::map<std::string, void*> sdBusSymbols{
    {"sd_bus_open_user", reinterpret_cast<void*>(+[](sd_bus** opened) {
       *opened = reinterpret_cast<sd_bus*>(&bus);
       return 0;
     })},
    {"sd_bus_get_unique_name", reinterpret_cast<void*>(+[](sd_bus*, const char** name) {
       *name = ":1.7";
       return 0;
     })},
    {"sd_bus_get_property_trivial", reinterpret_cast<void*>(+[](sd_bus*, const char*, const char*, const char*,
                                                                const char* member, sd_bus_error*, char, void* into) {
       *static_cast<std::uint32_t*>(into) = std::string(member) == "version" ? 1 : fake->portalDevices;
       return 0;
     })},
    {"sd_bus_match_signal", reinterpret_cast<void*>(+[](sd_bus*, sd_bus_slot** slot, const char*, const char*,
                                                        const char*, const char*, sd_bus_message_handler_t, void*) {
       *slot = nullptr;
       return 0;
     })},
    {"sd_bus_call_method", reinterpret_cast<void*>(callMethod)},
    {"sd_bus_message_read", reinterpret_cast<void*>(readOwner)},
    {"sd_bus_message_unref", reinterpret_cast<void*>(+[](sd_bus_message*) -> sd_bus_message* { return nullptr; })},
    {"sd_bus_error_free", reinterpret_cast<void*>(+[](sd_bus_error*) {})},
    {"sd_bus_slot_unref", reinterpret_cast<void*>(+[](sd_bus_slot*) -> sd_bus_slot* { return nullptr; })},
    {"sd_bus_flush_close_unref", reinterpret_cast<void*>(+[](sd_bus*) -> sd_bus* { return nullptr; })},
};

// A Wayland compositor: its globals (a seat, and the virtual pointer
// manager when it offers it) and the sync callback's answer arrive with
// the first read after they are asked for.
wl_interface registryInterface{"wl_registry", 1, 0, nullptr, 0, nullptr};
wl_interface callbackInterface{"wl_callback", 1, 0, nullptr, 0, nullptr};
wl_interface seatInterface{"wl_seat", 7, 0, nullptr, 0, nullptr};
char display, registry, callback, bound, pointer;
using Implementation = void (**)(void);
struct Listening {
  Implementation registry = nullptr;
  void* registryData = nullptr;
  Implementation callback = nullptr;
  void* callbackData = nullptr;
} listening;

wl_proxy* marshal(wl_proxy* proxy, std::uint32_t opcode, const wl_interface*, std::uint32_t, std::uint32_t flags, ...) {
  std::va_list arguments;
  va_start(arguments, flags);  // the request's own arguments
  void* made = nullptr;
  if (proxy == reinterpret_cast<wl_proxy*>(&display)) {
    made = opcode == 1 ? &registry : &callback;  // get_registry, sync
  } else if (proxy == reinterpret_cast<wl_proxy*>(&registry)) {
    static_cast<void>(va_arg(arguments, std::uint32_t));
    const char* interface = va_arg(arguments, const char*);
    const std::uint32_t version = va_arg(arguments, std::uint32_t);
    fake->calls.push_back("bind " + std::string(interface) + " " + std::to_string(version));
    made = &bound;
  } else if (proxy == reinterpret_cast<wl_proxy*>(&bound)) {
    fake->calls.push_back("create_virtual_pointer");
    made = &pointer;
  } else if (opcode == 0) {
    static_cast<void>(va_arg(arguments, std::uint32_t));  // the time
    // wl_fixed_t: whole counts are multiples of 256.
    const std::int32_t dx = va_arg(arguments, std::int32_t);
    const std::int32_t dy = va_arg(arguments, std::int32_t);
    const bool whole = dx % 256 == 0 && dy % 256 == 0;
    fake->calls.push_back("motion " + std::to_string(dx / 256) + " " + std::to_string(dy / 256) +
                          (whole ? "" : " (not whole)"));
  } else {
    fake->calls.push_back("request " + std::to_string(opcode));
  }
  va_end(arguments);
  return static_cast<wl_proxy*>(made);
}

const std::map<std::string, void*> waylandSymbols{
    {"wl_display_connect", reinterpret_cast<void*>(+[](const char*) {
       fake->calls.push_back("wayland connect");
       listening = {};
       return reinterpret_cast<wl_display*>(&display);
     })},
    {"wl_display_disconnect", reinterpret_cast<void*>(+[](wl_display*) { fake->calls.push_back("wayland close"); })},
    {"wl_display_get_fd", reinterpret_cast<void*>(+[](wl_display*) { return 9; })},
    {"wl_display_flush", reinterpret_cast<void*>(+[](wl_display*) {
       if (fake->compositorLost) return errno = EPIPE, -1;
       return 0;
     })},
    {"wl_display_prepare_read", reinterpret_cast<void*>(+[](wl_display*) { return 0; })},
    {"wl_display_cancel_read", reinterpret_cast<void*>(+[](wl_display*) {})},
    {"wl_display_read_events", reinterpret_cast<void*>(+[](wl_display*) {
       if (listening.registry) {
         using Global = void (*)(void*, wl_proxy*, std::uint32_t, const char*, std::uint32_t);
         auto global = reinterpret_cast<Global>(listening.registry[0]);
         global(listening.registryData, reinterpret_cast<wl_proxy*>(&registry), 3, "wl_seat", 7);
         if (fake->compositorOffers) {
           global(listening.registryData, reinterpret_cast<wl_proxy*>(&registry), 4, "zwlr_virtual_pointer_manager_v1",
                  2);
         }
         listening.registry = nullptr;
       }
       if (listening.callback) {
         using Done = void (*)(void*, wl_proxy*, std::uint32_t);
         reinterpret_cast<Done>(listening.callback[0])(listening.callbackData, nullptr, 0);
       }
       return 0;
     })},
    {"wl_display_dispatch_pending", reinterpret_cast<void*>(+[](wl_display*) { return 0; })},
    {"wl_display_get_error", reinterpret_cast<void*>(+[](wl_display*) { return fake->compositorLost ? EPIPE : 0; })},
    {"wl_proxy_marshal_flags", reinterpret_cast<void*>(marshal)},
    {"wl_proxy_add_listener", reinterpret_cast<void*>(+[](wl_proxy* proxy, Implementation listener, void* data) {
       if (proxy == reinterpret_cast<wl_proxy*>(&registry)) {
         listening.registry = listener;
         listening.registryData = data;
       } else {
         listening.callback = listener;
         listening.callbackData = data;
       }
       return 0;
     })},
    {"wl_proxy_get_version", reinterpret_cast<void*>(+[](wl_proxy*) { return 1u; })},
    {"wl_proxy_destroy", reinterpret_cast<void*>(+[](wl_proxy*) {})},
    {"wl_registry_interface", &registryInterface},
    {"wl_callback_interface", &callbackInterface},
    {"wl_seat_interface", &seatInterface},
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
      for (const auto* symbols : {&xcbSymbols, &sdBusSymbols, &waylandSymbols}) {
        if (const auto found = symbols->find(name); found != symbols->end()) return found->second;
      }
      return &symbolAddress;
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
    [](pollfd* descriptors, nfds_t, int timeoutMilliseconds) -> int {
      fake->calls.push_back("poll " + std::to_string(timeoutMilliseconds));
      if (fake->compositorSilent) return 0;
      descriptors[0].revents = POLLIN;  // the compositor's answer is there
      return 1;
    },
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

TEST_F(Choice, XtestTakesOnlyAServerThatIsNotXwayland) {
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

TEST_F(Choice, AWaylandSessionTakesAPortalThatOffersThePointerElseTheVirtualPointerElseXtest) {
  const std::string sdBus = "dlopen libsystemd.so.0";
  const std::string wayland = "dlopen libwayland-client.so.0";
  const std::string wait = "poll 10000";  // each round trip
  const std::vector<std::string> virtualPointer{"wayland connect",
                                                wait,
                                                "bind zwlr_virtual_pointer_manager_v1 1",
                                                "bind wl_seat 1",
                                                "create_virtual_pointer",
                                                wait,
                                                "motion 24 -6",
                                                "request 4",
                                                wait};
  const std::vector<std::string> xtest{"dlopen libxcb.so.1", "dlopen libxcb-xtest.so.0", "connect", "query XWAYLAND"};
  const auto join = [](std::vector<std::string> calls, const std::vector<std::string>& more) {
    calls.insert(calls.end(), more.begin(), more.end());
    return calls;
  };
  struct Case {
    const char* name;
    std::vector<std::string> libraries;
    std::uint32_t portalDevices;
    bool compositorOffers;
    bool xwayland;
    LinuxInjector::Backend backend;
    std::string answer;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"a portal that offers the pointer",
       {"libsystemd.so.0", "libwayland-client.so.0"},
       7,
       true,
       false,
       LinuxInjector::Backend::portal,
       "RemoteDesktop portal: CreateSession: Transport endpoint is not connected",
       {sdBus, "portal GetNameOwner", "portal CreateSession"}},
      {"a portal whose backend has no RemoteDesktop",
       {"libsystemd.so.0", "libwayland-client.so.0"},
       0,
       true,
       false,
       LinuxInjector::Backend::virtualPointer,
       "sent",
       join({sdBus, wayland}, virtualPointer)},
      {"no sd-bus",
       {"libwayland-client.so.0"},
       7,
       true,
       false,
       LinuxInjector::Backend::virtualPointer,
       "sent",
       join({sdBus, wayland}, virtualPointer)},
      {"no virtual pointer: an X server",
       {"libwayland-client.so.0", "libxcb.so.1", "libxcb-xtest.so.0", "libxcb-randr.so.0"},
       0,
       false,
       false,
       LinuxInjector::Backend::xtest,
       "sent",
       join({sdBus, wayland, "wayland connect", wait, "wayland close"},
            join(xtest, {"dlopen libxcb-randr.so.0", "motion 24 -6"}))},
      {"no virtual pointer: Xwayland",
       {"libwayland-client.so.0", "libxcb.so.1", "libxcb-xtest.so.0"},
       0,
       false,
       true,
       LinuxInjector::Backend::none,
       "no pointer backend: /dev/uinput: Permission denied; no RemoteDesktop portal; Wayland display \"wayland-1\": "
       "the compositor does not offer zwlr_virtual_pointer_manager_v1; X11 display \":0\" is Xwayland",
       join({sdBus, wayland, "wayland connect", wait, "wayland close"}, join(xtest, {"disconnect"}))},
      {"nothing loads",
       {},
       0,
       false,
       false,
       LinuxInjector::Backend::none,
       "no pointer backend: /dev/uinput: Permission denied; no RemoteDesktop portal; load libwayland-client.so.0: "
       "cannot open shared object file: No such file or directory; load libxcb.so.1: cannot open shared object "
       "file: No such file or directory",
       {sdBus, wayland, "dlopen libxcb.so.1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    system_ = {};
    system_.uinputErrno = EACCES;
    system_.display = ":0";
    system_.environment = {{"WAYLAND_DISPLAY", "wayland-1"}};
    for (const std::string& library : c.libraries) system_.libraries[library] = true;
    system_.portalDevices = c.portalDevices;
    system_.compositorOffers = c.compositorOffers;
    system_.xwaylandExtension = c.xwayland;
    LinuxInjector injector;
    const Injection outcome = injector.inject(24, -6);
    EXPECT_EQ(outcome.error ? std::string(describe(outcome.error).view()) : "sent", c.answer);
    EXPECT_EQ(injector.backend(), c.backend);
    EXPECT_EQ(system_.calls, join({"open /dev/uinput"}, c.calls));
  }
}

TEST_F(Choice, TheVirtualPointerIsKeptAndALostCompositorIsAnsweredThenConnectedAgain) {
  system_.uinputErrno = EACCES;
  system_.environment = {{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", "wayland-1"}};
  system_.libraries["libwayland-client.so.0"] = true;
  LinuxInjector injector;
  EXPECT_FALSE(injector.inject(24, -6).error);
  EXPECT_EQ(injector.backend(), LinuxInjector::Backend::virtualPointer);

  // One motion and one frame per move, on the connection made.
  system_.calls.clear();
  Injection outcome = injector.inject(-3, -2);
  EXPECT_EQ(outcome.count, 1u);
  EXPECT_EQ(system_.calls, (std::vector<std::string>{"motion -3 -2", "request 4", "poll 10000"}));

  system_.compositorLost = true;
  outcome = injector.inject(5, -6);
  EXPECT_EQ(outcome.count, 0u);
  EXPECT_EQ(describe(outcome.error).view(),
            "Wayland display \"wayland-1\": connection lost (Broken pipe); the next move connects again");
  EXPECT_EQ(injector.backend(), LinuxInjector::Backend::virtualPointer);

  system_.compositorLost = false;
  system_.calls.clear();
  outcome = injector.inject(5, -6);
  EXPECT_EQ(outcome.count, 1u);
  EXPECT_FALSE(outcome.error);
  EXPECT_EQ(system_.calls.front(), "wayland connect");
  EXPECT_EQ(system_.calls.back(), "poll 10000");

  // A compositor that stops answering: the move waits for the bound, no longer.
  system_.compositorSilent = true;
  system_.calls.clear();
  outcome = injector.inject(1, 0);
  EXPECT_EQ(describe(outcome.error).view(),
            "Wayland display \"wayland-1\": the compositor did not answer within 10 s; the next move connects again");
  EXPECT_EQ(system_.calls, (std::vector<std::string>{"motion 1 0", "request 4", "poll 10000", "wayland close"}));
}

}  // namespace
}  // namespace nudge
