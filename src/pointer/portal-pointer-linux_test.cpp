// The portal pointer through the system-call table: sd-bus is a stand-in
// that the library loader finds, playing a RemoteDesktop portal that answers each request
// with its Response signal (or never), and the file system is a map. The
// tests read the calls in order: the requests and their arguments, the
// subscriptions made before each call, the moves, the restore token's file.

#include "pointer/portal-pointer-linux.hpp"

#include <fcntl.h>
#include <systemd/sd-bus.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/system-calls-posix.hpp"
#include "pointer/portal-token-linux.hpp"

namespace nudge {
namespace {

constexpr const char* uniqueName = ":1.42";
constexpr const char* portalOwner = ":1.7";
const std::string requestPath = "/org/freedesktop/portal/desktop/request/1_42/";
const std::string sessionPath = "/org/freedesktop/portal/desktop/session/1_42/";
constexpr int firstFd = 20;

// One element of a message, as the pointer reads it.
struct Token {
  enum Kind { number, text, arrayBegin, arrayEnd, entryBegin, entryEnd, variant } kind;
  std::string value = {};
  std::uint32_t count = 0;
  std::string signature = {};  // a variant's contents
};
struct Message {
  std::vector<Token> tokens;
  std::size_t at = 0;
};
struct Result {
  std::string key;
  std::string signature;  // "s", "o" or "u"
  std::string value;
};

Message response(std::uint32_t code, const std::vector<Result>& results) {
  Message message{{{Token::number, "", code}, {Token::arrayBegin}}};
  for (const Result& r : results) {
    message.tokens.push_back({Token::entryBegin});
    message.tokens.push_back({Token::text, r.key});
    message.tokens.push_back({Token::variant, r.value, 0, r.signature});
    message.tokens.push_back({Token::entryEnd});
  }
  message.tokens.push_back({Token::arrayEnd});
  return message;
}

struct Subscription {
  std::string sender, path, member;
  sd_bus_message_handler_t handler;
  void* data;
  bool live = true;
};

// The portal and the system around it. Each request is answered at once with
// code `codes[method]` (0 when not given), unless it is `unanswered`.
struct Fake {
  std::vector<std::string> calls;
  std::map<std::string, std::string> environment{{"WAYLAND_DISPLAY", "wayland-0"}, {"HOME", "/home/u"}};
  bool libraryLoads = true;
  int openResult = 0;
  std::uint32_t version = 1;
  std::uint32_t availableDevices = 7;   // keyboard, pointer, touchscreen
  const char* propertyError = nullptr;  // the portal has no RemoteDesktop interface
  const char* ownerError = nullptr;     // the bus names no owner of the portal
  std::string responder = portalOwner;  // the connection the Responses come from
  std::map<std::string, std::uint32_t> codes;
  std::string unanswered;
  std::string devices = "2";
  std::string restoreToken;  // what Start's results carry
  const char* notifyError = nullptr;
  int processResult = 0;  // below 0: the bus is lost
  std::int64_t milliseconds = 0;

  std::deque<Subscription> subscriptions;
  std::deque<Message> messages;
  struct Signal {
    std::string sender, path;
    Message* message;
  };
  std::deque<Signal> pending;

  std::map<std::string, std::string> files;
  std::map<std::string, mode_t> modes;
  std::set<std::string> folders;
  std::set<std::string> foreignFolders;  // folders among them that another user owns
  std::set<std::string> fifos;           // files that are FIFOs, which a read could wait on for ever
  std::map<int, std::string> open;       // descriptor: path
  std::map<int, std::size_t> offsets;
  int nextFd = firstFd;

  void signal(const std::string& path, Message message, std::string sender = portalOwner) {
    messages.push_back(std::move(message));
    pending.push_back({std::move(sender), path, &messages.back()});
  }
};
Fake* fake = nullptr;

// A call's arguments as the tests read them: " " before each, a{sv} as
// {key=value ...}.
std::string rendered(const char* types, va_list& list) {
  std::string out;
  for (const char* t = types; *t; ++t) {
    out += ' ';
    switch (*t) {
      case 's':
      case 'o':
        out += va_arg(list, const char*);
        break;
      case 'u':
        out += std::to_string(va_arg(list, unsigned));
        break;
      case 'd':
        out += std::to_string(static_cast<int>(va_arg(list, double)));
        break;
      case 'a': {  // a{sv}, from the count and the entries
        t += std::strlen("{sv}");
        const unsigned count = va_arg(list, unsigned);
        out += '{';
        for (unsigned i = 0; i < count; ++i) {
          out += i ? " " : "";
          out += va_arg(list, const char*);
          const std::string signature = va_arg(list, const char*);
          out += '=';
          out += signature == "u" ? std::to_string(va_arg(list, unsigned)) : std::string(va_arg(list, const char*));
        }
        out += '}';
        break;
      }
      default:
        ADD_FAILURE() << "unexpected type " << *t;
    }
  }
  return out;
}

sd_bus* theBus() { return reinterpret_cast<sd_bus*>(fake); }

int openUser(sd_bus** bus) {
  fake->calls.push_back("connect");
  if (fake->openResult < 0) return fake->openResult;
  *bus = theBus();
  return 0;
}

int uniqueNameOf(sd_bus*, const char** name) {
  *name = uniqueName;
  return 0;
}

int getProperty(sd_bus*, const char*, const char* path, const char* interface, const char* member, sd_bus_error* error,
                char type, void* into) {
  fake->calls.push_back(std::string("get ") + path + " " + interface + " " + member + " " + type);
  if (fake->propertyError) {
    error->message = fake->propertyError;
    return -EBADR;
  }
  *static_cast<std::uint32_t*>(into) =
      std::string_view(member) == "AvailableDeviceTypes" ? fake->availableDevices : fake->version;
  return 0;
}

int matchSignal(sd_bus*, sd_bus_slot** slot, const char* sender, const char* path, const char*, const char* member,
                sd_bus_message_handler_t handler, void* data) {
  fake->calls.push_back(std::string("subscribe ") + path + " " + member);
  fake->subscriptions.push_back({sender ? sender : "", path, member, handler, data});
  *slot = reinterpret_cast<sd_bus_slot*>(&fake->subscriptions.back());
  return 0;
}

sd_bus_slot* slotUnref(sd_bus_slot* slot) {
  reinterpret_cast<Subscription*>(slot)->live = false;
  return nullptr;
}

// The value of an option in rendered arguments, e.g. handle_token.
std::string option(const std::string& arguments, const std::string& key) {
  const std::size_t at = arguments.find(key + "=");
  if (at == std::string::npos) return {};
  const std::size_t from = at + key.size() + 1;
  return arguments.substr(from, arguments.find_first_of(" }", from) - from);
}

int callMethod(sd_bus*, const char*, const char*, const char*, const char* member, sd_bus_error* error,
               sd_bus_message** reply, const char* types, ...) {
  va_list list;
  va_start(list, types);
  const std::string arguments = rendered(types, list);
  va_end(list);
  const std::string method = member;
  fake->calls.push_back(method + arguments);
  if (method == "GetNameOwner") {
    if (fake->ownerError) {
      error->message = fake->ownerError;
      return -EBADR;
    }
    fake->messages.push_back({{{Token::text, portalOwner}}});
    *reply = reinterpret_cast<sd_bus_message*>(&fake->messages.back());
    return 0;
  }
  if (method == "NotifyPointerMotion") {
    if (!fake->notifyError) return 0;
    error->message = fake->notifyError;
    return -EBADR;
  }
  const std::string request = requestPath + option(arguments, "handle_token");
  fake->messages.push_back({{{Token::text, request}}});
  *reply = reinterpret_cast<sd_bus_message*>(&fake->messages.back());
  if (fake->unanswered == method) return 0;
  std::vector<Result> results;
  if (method == "CreateSession")
    results = {{"session_handle", "s", sessionPath + option(arguments, "session_handle_token")}};
  if (method == "Start") {
    results = {{"streams", "a(ua{sv})", ""}, {"devices", "u", fake->devices}};
    if (!fake->restoreToken.empty()) results.push_back({"restore_token", "s", fake->restoreToken});
  }
  fake->signal(request, response(fake->codes[method], results), fake->responder);
  return 0;
}

int callMethodAsync(sd_bus*, sd_bus_slot**, const char*, const char* path, const char* interface, const char* member,
                    sd_bus_message_handler_t, void*, const char*, ...) {
  fake->calls.push_back(std::string("send ") + interface + "." + member + " " + path);
  return 0;
}

int process(sd_bus*, sd_bus_message**) {
  if (fake->processResult < 0) return fake->processResult;
  if (fake->pending.empty()) return 0;
  const Fake::Signal signal = fake->pending.front();
  fake->pending.pop_front();
  // As the bus does: a subscription that names a sender gets only its signals.
  for (Subscription& s : fake->subscriptions) {
    if (s.live && s.path == signal.path && (s.sender.empty() || s.sender == signal.sender)) {
      s.handler(reinterpret_cast<sd_bus_message*>(signal.message), s.data, nullptr);
      break;
    }
  }
  return 1;
}

int wait(sd_bus*, std::uint64_t microseconds) {
  if (!fake->pending.empty()) return 1;
  fake->milliseconds += static_cast<std::int64_t>(microseconds / 1000);
  return 0;
}

sd_bus* flushCloseUnref(sd_bus*) {
  fake->calls.push_back("disconnect");
  return nullptr;
}

Message& of(sd_bus_message* message) { return *reinterpret_cast<Message*>(message); }

int read(sd_bus_message* m, const char* types, ...) {
  Message& message = of(m);
  va_list list;
  va_start(list, types);
  int result = 1;
  for (const char* t = types; *t && result > 0; ++t) {
    if (message.at >= message.tokens.size()) {
      result = -ENXIO;
      break;
    }
    const Token& token = message.tokens[message.at++];
    std::string type(1, *t);
    if (*t == 'v') {
      type = va_arg(list, const char*);
      if (token.kind != Token::variant || token.signature != type) result = -ENXIO;
    }
    if (result < 0) break;
    if (type == "u") {
      *va_arg(list, std::uint32_t*) =
          token.kind == Token::number ? token.count : static_cast<std::uint32_t>(std::stoul(token.value));
    } else {
      *va_arg(list, const char**) = token.value.c_str();
    }
  }
  va_end(list);
  return result;
}

int enterContainer(sd_bus_message* m, char type, const char*) {
  Message& message = of(m);
  const Token::Kind kind = message.tokens[message.at].kind;
  if (type == 'e' && kind == Token::arrayEnd) return 0;
  EXPECT_EQ(kind, type == 'a' ? Token::arrayBegin : Token::entryBegin);
  ++message.at;
  return 1;
}

int exitContainer(sd_bus_message* m) {
  ++of(m).at;
  return 1;
}

int peekType(sd_bus_message* m, char* type, const char** contents) {
  const Token& token = of(m).tokens[of(m).at];
  *type = 'v';
  *contents = token.signature.c_str();
  return 1;
}

int skip(sd_bus_message* m, const char*) {
  ++of(m).at;
  return 1;
}

sd_bus_message* messageUnref(sd_bus_message*) { return nullptr; }
void errorFree(sd_bus_error*) {}

const std::map<std::string, void*> symbols{
    {"sd_bus_open_user", reinterpret_cast<void*>(openUser)},
    {"sd_bus_get_unique_name", reinterpret_cast<void*>(uniqueNameOf)},
    {"sd_bus_get_property_trivial", reinterpret_cast<void*>(getProperty)},
    {"sd_bus_match_signal", reinterpret_cast<void*>(matchSignal)},
    {"sd_bus_call_method", reinterpret_cast<void*>(callMethod)},
    {"sd_bus_call_method_async", reinterpret_cast<void*>(callMethodAsync)},
    {"sd_bus_process", reinterpret_cast<void*>(process)},
    {"sd_bus_wait", reinterpret_cast<void*>(wait)},
    {"sd_bus_flush_close_unref", reinterpret_cast<void*>(flushCloseUnref)},
    {"sd_bus_slot_unref", reinterpret_cast<void*>(slotUnref)},
    {"sd_bus_message_read", reinterpret_cast<void*>(read)},
    {"sd_bus_message_enter_container", reinterpret_cast<void*>(enterContainer)},
    {"sd_bus_message_exit_container", reinterpret_cast<void*>(exitContainer)},
    {"sd_bus_message_peek_type", reinterpret_cast<void*>(peekType)},
    {"sd_bus_message_skip", reinterpret_cast<void*>(skip)},
    {"sd_bus_message_unref", reinterpret_cast<void*>(messageUnref)},
    {"sd_bus_error_free", reinterpret_cast<void*>(errorFree)},
};
char libraryHandle;

std::string octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
  return text;
}

const SystemCalls fakeCalls{
    [](int fd, void* into, std::size_t size) -> ssize_t {
      const std::string& bytes = fake->files[fake->open[fd]];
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
      if (!fake->folders.insert(path).second) return errno = EEXIST, -1;
      return 0;
    },
    [](int, unsigned long, std::uintptr_t) -> int { return errno = ENOTTY, -1; },
    [](const timespec*, timespec*) -> int { return 0; },
    [](clockid_t, timespec* now) -> int {
      now->tv_sec = static_cast<time_t>(fake->milliseconds / 1000);
      now->tv_nsec = static_cast<long>(fake->milliseconds % 1000 * 1'000'000);
      return 0;
    },
    []() -> pid_t { return 77; },
    [](const char* file, int) -> void* {
      fake->calls.push_back(std::string("dlopen ") + file);
      return fake->libraryLoads ? &libraryHandle : nullptr;
    },
    [](void*, const char* name) -> void* {
      const auto found = symbols.find(name);
      return found == symbols.end() ? nullptr : found->second;
    },
    []() -> char* {
      static char text[] = "libsystemd.so.0: cannot open shared object file: No such file or directory";
      return text;
    },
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
};

class Portal : public testing::Test {
 protected:
  void SetUp() override {
    saved_ = systemCalls();
    systemCalls() = fakeCalls;
    fake = &system_;
  }
  void TearDown() override {
    pointer_.reset();
    systemCalls() = saved_;
    fake = nullptr;
  }

  std::string move(std::int32_t dx, std::int32_t dy) {
    const Injection outcome = pointer_->inject(dx, dy);
    EXPECT_EQ(outcome.count, outcome.error ? 0u : 1u);
    return outcome.error ? std::string(describe(outcome.error).view()) : "sent";
  }
  std::vector<std::string> calls() { return std::exchange(system_.calls, {}); }

  Fake system_;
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
    const char* error;
  };
  const Case cases[] = {
      {"no library", [](Fake& f) { f.libraryLoads = false; },
       "load libsystemd.so.0: libsystemd.so.0: cannot open shared object file: No such file or directory"},
      {"no bus", [](Fake& f) { f.openResult = -ENOENT; },
       "RemoteDesktop portal: cannot connect to the session bus: No such file or directory"},
      {"no portal", [](Fake& f) { f.propertyError = "No such interface \"org.freedesktop.portal.RemoteDesktop\""; },
       "RemoteDesktop portal: not available on the session bus: No such interface "
       "\"org.freedesktop.portal.RemoteDesktop\"; it needs xdg-desktop-portal and the desktop's backend of it"},
      {"no owner of the portal", [](Fake& f) { f.ownerError = "The name is not activatable"; },
       "RemoteDesktop portal: not available on the session bus: The name is not activatable"},
      {"a backend without RemoteDesktop", [](Fake& f) { f.availableDevices = 0; },
       "RemoteDesktop portal: offers no pointer on the session bus; the desktop's backend of it has none"},
      {"session not created", [](Fake& f) { f.codes["CreateSession"] = 2; },
       "RemoteDesktop portal: CreateSession ended without success"},
      {"no pointer granted", [](Fake& f) { f.devices = "1"; },
       "the desktop granted remote control without the pointer"},
      {"motion refused", [](Fake& f) { f.notifyError = "Invalid session"; },
       "RemoteDesktop portal: NotifyPointerMotion: Invalid session; the next move opens a new session"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pointer_.reset();  // before the fake it holds subscriptions in
    system_ = {};
    pointer_.emplace();
    c.arrange(system_);
    EXPECT_EQ(move(5, -6), c.error);
    // Each is tried again on the next move.
    calls();
    move(5, -6);
    EXPECT_NE(calls(), std::vector<std::string>{});
  }
}

TEST_F(Portal, ADeclinedRequestIsFinalForTheProcess) {
  system_.codes["Start"] = 1;
  EXPECT_EQ(move(24, -6), "the desktop declined remote pointer control");
  calls();
  EXPECT_EQ(move(24, -6), "the desktop declined remote pointer control");
  EXPECT_EQ(calls(), std::vector<std::string>{});
}

// Any client of the session bus can send a signal on a request's path: one
// that is not the portal cannot grant the session.
TEST_F(Portal, AResponseFromAnotherConnectionIsNotTheAnswer) {
  system_.responder = ":1.99";
  EXPECT_EQ(move(24, -6), "the desktop did not answer the request for remote pointer control within 60 s");
  const std::vector<std::string> made = calls();
  EXPECT_EQ(std::count(made.begin(), made.end(), "NotifyPointerMotion " + sessionPath + "nudge1 {} 24 -6"), 0);

  system_.responder = portalOwner;
  EXPECT_EQ(move(24, -6), "sent");
}

TEST_F(Portal, AnUnansweredRequestIsClosedAtTheBoundAndAskedAgainByTheNextMove) {
  system_.unanswered = "Start";
  EXPECT_EQ(move(24, -6), "the desktop did not answer the request for remote pointer control within 60 s");
  EXPECT_EQ(system_.milliseconds, portalConsentMilliseconds);
  const std::vector<std::string> made = calls();
  const std::vector<std::string> end(made.end() - 3, made.end());
  EXPECT_EQ(end, (std::vector<std::string>{
                     "send org.freedesktop.portal.Request.Close " + requestPath + "nudge4",
                     "send org.freedesktop.portal.Session.Close " + sessionPath + "nudge1",
                     "disconnect",
                 }));

  system_.unanswered.clear();
  EXPECT_EQ(move(24, -6), "sent");
  EXPECT_EQ(calls()[0], "connect");
}

TEST_F(Portal, ALostSessionIsAnsweredAndTheNextMoveOpensANewOne) {
  struct Case {
    const char* name;
    void (*lose)(Fake&);
    const char* error;
  };
  const Case cases[] = {
      {"closed by the desktop", [](Fake& f) { f.signal(sessionPath + "nudge1", response(0, {})); },
       "the desktop closed the remote pointer session; the next move opens a new one"},
      {"bus lost", [](Fake& f) { f.processResult = -ECONNRESET; },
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
    EXPECT_EQ(calls().back(), "disconnect");
    system_.processResult = 0;
    EXPECT_EQ(move(-3, -2), "sent");
    EXPECT_EQ(calls()[0], "connect");
  }
}

TEST_F(Portal, APersistingPortalGetsTheKeptTokenAndKeepsTheNewOneForTheUserAlone) {
  system_.version = 2;
  system_.environment["XDG_STATE_HOME"] = "/state";
  system_.folders = {"/state", "/state/nudge"};
  system_.files["/state/nudge/restore-token"] = "old-token";
  system_.restoreToken = "new-token";
  EXPECT_EQ(move(24, -6), "sent");

  std::vector<std::string> expected{"dlopen libsystemd.so.0"};
  std::vector<std::string> open = opening(" persist_mode=2 restore_token=old-token");
  // The token is read once the session exists, before the devices are selected.
  const auto created = std::find(open.begin(), open.end(), "subscribe " + sessionPath + "nudge1 Closed") + 1;
  expected.insert(expected.end(), open.begin(), created);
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
                                      "NotifyPointerMotion " + sessionPath + "nudge1 {} 24 -6",
                                  });
  EXPECT_EQ(calls(), expected);
  EXPECT_EQ(system_.files["/state/nudge/restore-token"], "new-token");
  EXPECT_EQ(system_.modes["/state/nudge/restore-token"], 0600u);
  EXPECT_FALSE(system_.files.contains("/state/nudge/restore-token.aaaaaaaaaaaa"));
}

TEST_F(Portal, WithoutAKeptTokenAPersistingPortalIsAskedToPersistAndTheTokenGoesBelowHome) {
  system_.version = 2;
  system_.environment["XDG_STATE_HOME"] = "relative/is/ignored";
  system_.restoreToken = "new-token";
  EXPECT_EQ(move(24, -6), "sent");
  const std::vector<std::string> made = calls();
  EXPECT_NE(std::find(made.begin(), made.end(),
                      "SelectDevices " + sessionPath + "nudge1 {handle_token=nudge3 types=2 persist_mode=2}"),
            made.end());
  EXPECT_NE(std::find(made.begin(), made.end(), "mkdir /home/u/.local 0700"), made.end());
  EXPECT_EQ(system_.files["/home/u/.local/state/nudge/restore-token"], "new-token");
}

TEST_F(Portal, ATokenFileThatHoldsNoTokenIsNotOffered) {
  system_.version = 2;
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
  system_.version = 2;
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
  system_.version = 2;
  system_.environment["XDG_STATE_HOME"] = "/shared";
  system_.folders = {"/shared", "/shared/nudge"};
  system_.foreignFolders = {"/shared/nudge"};
  system_.files["/shared/nudge/restore-token"] = "planted-token";
  system_.restoreToken = "new-token";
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

}  // namespace
}  // namespace nudge
