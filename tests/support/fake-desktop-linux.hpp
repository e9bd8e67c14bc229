#pragma once

// Stand-ins for the libraries the Linux backends load, found through the
// system-call table's dynamic loader: an X server through XCB, a
// RemoteDesktop portal through sd-bus and a Wayland compositor through
// libwayland-client. Each plays the part of `desktop` (one at a time) and
// writes what it was asked to desktop->calls, in order, as lines of text;
// tests that play more of the system (files, the uinput node) write to the
// same log.

#include <sys/types.h>
#include <systemd/sd-bus.h>

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/system-calls-posix.hpp"
#include "pointer/backend-linux.hpp"

namespace nudge::fakes {

// One element of a D-Bus message, as the portal pointer reads it.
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
// One result of a portal Response.
struct Result {
  std::string key;
  std::string signature;  // "s", "o" or "u"
  std::string value;
};
// A Response signal: the code and the results.
Message response(std::uint32_t code, const std::vector<Result>& results);

struct Subscription {
  std::string sender, path, member;
  sd_bus_message_handler_t handler;
  void* data;
  bool live = true;
};

// The RemoteDesktop portal on the session bus. Each request is answered at
// once with its Response, code `codes[method]` (0 when not given), unless it
// is `unanswered`. Waiting on the bus moves the clock (`milliseconds`).
struct Portal {
  static constexpr const char* uniqueName = ":1.42";  // the pointer's connection
  static constexpr const char* owner = ":1.7";        // the portal's
  int openResult = 0;                                 // below 0: no bus
  std::uint32_t version = 1;
  std::uint32_t availableDevices = 7;   // keyboard, pointer, touchscreen
  const char* propertyError = nullptr;  // the portal has no RemoteDesktop interface
  const char* ownerError = nullptr;     // the bus names no owner of the portal
  std::string responder = owner;        // the connection the Responses come from
  std::map<std::string, std::uint32_t> codes;
  std::string unanswered;
  std::string devices = "2";
  std::string restoreToken;  // what Start's results carry
  const char* notifyError = nullptr;
  int processResult = 0;  // below 0: the bus is lost
  bool greets = true;     // the bus completes the connection's greeting
  // Calls (by member, or by property name) that are never answered: each
  // waits its whole timeout, which moves the clock.
  std::set<std::string> silent;
  std::int64_t milliseconds = 0;

  std::deque<Subscription> subscriptions;
  std::deque<Message> messages;
  struct Signal {
    std::string sender, path;
    Message* message;
  };
  std::deque<Signal> pending;

  // A signal from `sender` on `path`, delivered by the next sd_bus_process.
  void signal(const std::string& path, Message message, std::string sender = owner);
};
inline const std::string portalRequestPath = "/org/freedesktop/portal/desktop/request/1_42/";
inline const std::string portalSessionPath = "/org/freedesktop/portal/desktop/session/1_42/";

// An X server: its extensions and RandR outputs.
struct XServer {
  bool xwaylandExtension = false;              // the server has XWAYLAND
  std::vector<std::string> outputs{"screen"};  // its RandR outputs' names
};

// A Wayland compositor: its globals (a seat, and the virtual pointer manager
// when it offers it) and the sync callback's answer arrive with the first
// read after they are asked for.
struct Compositor {
  bool offers = true;   // the virtual pointer manager is a global
  bool lost = false;    // the connection is broken
  bool silent = false;  // nothing arrives on it
};

struct Desktop {
  std::vector<std::string> calls;
  std::set<std::string> missing;  // libraries that do not load
  std::set<std::string> refused;  // socket paths ("@" for abstract names) that refuse connections
  std::string missingSymbol;
  Portal portal;
  XServer x;
  Compositor compositor;
};
extern Desktop* desktop;

// The table `base` played by the desktop: the dynamic loader's calls (which
// log "dlopen <file>"), sockets (which log "socket <path>", "@" leading an
// abstract name, and connect unless refused; every one is descriptor 40)
// and poll (which logs "poll <timeout>" and
// finds the compositor's answer there unless it is silent).
SystemCalls withDesktop(SystemCalls base);

// A move's deadline, as the Linux injector gives each move.
inline Deadline moveDeadline() { return Deadline::in(backendAnswerMilliseconds); }

}  // namespace nudge::fakes
