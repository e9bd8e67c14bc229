// Pointer injection through the RemoteDesktop portal: one session per
// process, one NotifyPointerMotion per move.

#include "pointer/portal-pointer-linux.hpp"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdarg>
#include <string_view>

#include "base/system-calls-posix.hpp"
#include "base/system-error.hpp"
#include "pointer/clock-linux.hpp"
#include "pointer/faults.hpp"
#include "pointer/portal-token-linux.hpp"

namespace nudge {

// The library functions the pointer calls, typed by sd-bus's own declarations.
struct SdBusFunctions {
  decltype(&sd_bus_open_user) openUser = nullptr;
  decltype(&sd_bus_get_unique_name) uniqueName = nullptr;
  decltype(&sd_bus_is_ready) isReady = nullptr;
  decltype(&sd_bus_match_signal) matchSignal = nullptr;
  decltype(&sd_bus_message_new_method_call) newMethodCall = nullptr;
  decltype(&sd_bus_message_appendv) appendv = nullptr;
  decltype(&sd_bus_call) call = nullptr;
  decltype(&sd_bus_call_method_async) callMethodAsync = nullptr;
  decltype(&sd_bus_process) process = nullptr;
  decltype(&sd_bus_wait) wait = nullptr;
  decltype(&sd_bus_close) closeBus = nullptr;
  decltype(&sd_bus_unref) unref = nullptr;
  decltype(&sd_bus_slot_unref) slotUnref = nullptr;
  decltype(&sd_bus_message_read) read = nullptr;
  decltype(&sd_bus_message_enter_container) enterContainer = nullptr;
  decltype(&sd_bus_message_exit_container) exitContainer = nullptr;
  decltype(&sd_bus_message_peek_type) peekType = nullptr;
  decltype(&sd_bus_message_skip) skip = nullptr;
  decltype(&sd_bus_message_unref) messageUnref = nullptr;
  decltype(&sd_bus_error_free) errorFree = nullptr;
};

// What a portal request's Response signal said.
struct PortalAnswer {
  const SdBusFunctions* functions = nullptr;
  bool arrived = false;
  std::uint32_t code = 0;  // 0 granted, 1 declined by the user, 2 otherwise ended
  std::string sessionHandle;
  std::string restoreToken;
  std::uint32_t devices = 0;
};

namespace {

constexpr const char* portalService = "org.freedesktop.portal.Desktop";
constexpr const char* portalObject = "/org/freedesktop/portal/desktop";
constexpr const char* remoteDesktopInterface = "org.freedesktop.portal.RemoteDesktop";
constexpr const char* requestInterface = "org.freedesktop.portal.Request";
constexpr const char* sessionInterface = "org.freedesktop.portal.Session";
// The bus itself, which says which connection owns the portal's name.
constexpr const char* busService = "org.freedesktop.DBus";
constexpr const char* busObject = "/org/freedesktop/DBus";
constexpr const char* propertiesInterface = "org.freedesktop.DBus.Properties";
// Where the portal puts the objects of a request or session whose token a
// caller chose: the prefix, the caller's unique name, the token.
constexpr std::string_view requestPrefix = "/org/freedesktop/portal/desktop/request/";
constexpr std::string_view sessionPrefix = "/org/freedesktop/portal/desktop/session/";
constexpr std::string_view tokenPrefix = "nudge";
// The Response codes other than success.
constexpr std::uint32_t declinedByUser = 1;

Error portalFault(PointerFault code, std::string_view what, std::string_view more) {
  ErrorText text;
  text.append("RemoteDesktop portal: ").append(what).append(more);
  return backendFault(code, text.view());
}

// A failed sd-bus call: the D-Bus error's message where there is one, else
// the system's message for the negative errno it returned.
// A call that timed out is portalUnanswered, naming the move's bound.
Error callFault(PointerFault code, std::string_view what, int result, const sd_bus_error* error,
                std::string_view after = {}, std::int64_t boundSeconds = 0) {
  ErrorText text;
  text.append("RemoteDesktop portal: ").append(what).append(": ");
  if (result == -ETIMEDOUT) {
    text.append("no answer within ").appendDecimal(boundSeconds).append(" s");
    return backendFault(PointerFault::portalUnanswered, text.view());
  }
  if (error && error->message) {
    text.append(error->message);
  } else {
    appendSystemText(static_cast<std::uint32_t>(-result), text);
  }
  text.append(after);
  return backendFault(code, text.view());
}

Error lostFault(int result) {
  ErrorText text;
  text.append("RemoteDesktop portal: session bus connection lost (");
  appendSystemText(static_cast<std::uint32_t>(-result), text);
  text.append("); the next move connects again");
  return backendFault(PointerFault::portalBusLost, text.view());
}

Error declinedFault() { return Error(PointerFault::portalDeclined); }

Error unansweredFault() {
  ErrorText text;
  text.append("the desktop did not answer the request for remote pointer control within ");
  text.appendDecimal(portalConsentMilliseconds / millisecondsPerSecond).append(" s");
  return backendFault(PointerFault::portalUnanswered, text.view());
}

// One method call ("types" and the arguments as sd_bus_message_append takes
// them), waited for at most until the deadline.
int callWithin(const SdBusFunctions& f, sd_bus* bus, const Deadline& deadline, const char* destination,
               const char* path, const char* interface, const char* member, sd_bus_error* error, sd_bus_message** reply,
               const char* types, ...) {
  const std::int64_t left = deadline.left();
  // sd-bus takes a timeout of 0 for its own default: a deadline that has
  // passed is answered here.
  if (left == 0) return -ETIMEDOUT;
  sd_bus_message* message = nullptr;
  int result = f.newMethodCall(bus, &message, destination, path, interface, member);
  if (result >= 0) {
    std::va_list arguments;
    va_start(arguments, types);
    result = f.appendv(message, types, arguments);
    va_end(arguments);
  }
  if (result >= 0)
    result = f.call(bus, message, static_cast<std::uint64_t>(left * microsecondsPerMillisecond), error, reply);
  if (message) f.messageUnref(message);
  return result;
}

// A RemoteDesktop property of type u, through org.freedesktop.DBus.Properties.
int getProperty(const SdBusFunctions& f, sd_bus* bus, const Deadline& deadline, const char* name, sd_bus_error* error,
                std::uint32_t& value) {
  sd_bus_message* reply = nullptr;
  int result = callWithin(f, bus, deadline, portalService, portalObject, propertiesInterface, "Get", error, &reply,
                          "ss", remoteDesktopInterface, name);
  if (result >= 0) result = f.read(reply, "v", "u", &value);
  if (reply) f.messageUnref(reply);
  return result;
}

// Reads the results of a Response ("ua{sv}") that the pointer uses; others
// are skipped.
int readResponse(sd_bus_message* message, PortalAnswer& answer) {
  const SdBusFunctions& f = *answer.functions;
  int result = f.read(message, "u", &answer.code);
  if (result < 0) return result;
  result = f.enterContainer(message, 'a', "{sv}");
  if (result < 0) return result;
  while ((result = f.enterContainer(message, 'e', "sv")) > 0) {
    const char* key = nullptr;
    char type = 0;
    const char* contents = nullptr;
    if ((result = f.read(message, "s", &key)) < 0) return result;
    if ((result = f.peekType(message, &type, &contents)) < 0) return result;
    const std::string_view name(key);
    const std::string_view held(contents ? contents : "");
    const char* value = nullptr;
    if ((name == "session_handle" && (held == "s" || held == "o")) || (name == "restore_token" && held == "s")) {
      result = f.read(message, "v", contents, &value);
      if (result >= 0) (name == "session_handle" ? answer.sessionHandle : answer.restoreToken) = value;
    } else if (name == "devices" && held == "u") {
      result = f.read(message, "v", "u", &answer.devices);
    } else {
      result = f.skip(message, "v");
    }
    if (result < 0) return result;
    if ((result = f.exitContainer(message)) < 0) return result;
  }
  if (result < 0) return result;
  return f.exitContainer(message);
}

int onResponse(sd_bus_message* message, void* data, sd_bus_error*) {
  auto& answer = *static_cast<PortalAnswer*>(data);
  answer.arrived = true;
  // A Response that cannot be read is one the request did not succeed with.
  if (readResponse(message, answer) < 0 && answer.code == 0) answer.code = declinedByUser + 1;
  return 0;
}

int onClosed(sd_bus_message*, void* data, sd_bus_error*) {
  *static_cast<bool*>(data) = true;
  return 0;
}

}  // namespace

PortalPointer::PortalPointer() = default;

PortalPointer::~PortalPointer() { close(); }

Error PortalPointer::bind() {
  if (bound()) return {};
  SdBusFunctions found;
  const LibrarySymbol sdBus[] = {
      {"sd_bus_open_user", found.openUser},
      {"sd_bus_get_unique_name", found.uniqueName},
      {"sd_bus_is_ready", found.isReady},
      {"sd_bus_match_signal", found.matchSignal},
      {"sd_bus_message_new_method_call", found.newMethodCall},
      {"sd_bus_message_appendv", found.appendv},
      {"sd_bus_call", found.call},
      {"sd_bus_call_method_async", found.callMethodAsync},
      {"sd_bus_process", found.process},
      {"sd_bus_wait", found.wait},
      {"sd_bus_close", found.closeBus},
      {"sd_bus_unref", found.unref},
      {"sd_bus_slot_unref", found.slotUnref},
      {"sd_bus_message_read", found.read},
      {"sd_bus_message_enter_container", found.enterContainer},
      {"sd_bus_message_exit_container", found.exitContainer},
      {"sd_bus_message_peek_type", found.peekType},
      {"sd_bus_message_skip", found.skip},
      {"sd_bus_message_unref", found.messageUnref},
      {"sd_bus_error_free", found.errorFree},
  };
  if (Error fault = library_.load(sdBus)) return fault;
  functions_ = std::make_unique<const SdBusFunctions>(found);
  return {};
}

// Ends the session (without waiting for the portal's reply) and the
// connection, keeping only whether the user declined.
void PortalPointer::close() {
  if (!bus_) return;
  if (!session_.empty() && !closed_) {
    functions_->callMethodAsync(bus_, nullptr, portalService, session_.c_str(), sessionInterface, "Close", nullptr,
                                nullptr, "");
  }
  if (closedSlot_) functions_->slotUnref(closedSlot_);
  closedSlot_ = nullptr;
  // Without waiting to write what the bus has not taken yet: a bus that
  // stopped reading would hold the move. Close was sent at once where the
  // socket took it; a session whose connection ends is closed by the portal.
  functions_->closeBus(bus_);
  functions_->unref(bus_);
  bus_ = nullptr;
  session_.clear();
  sender_.clear();
  portal_.clear();
  closed_ = false;
}

std::string PortalPointer::nextToken() { return std::string(tokenPrefix) + std::to_string(++tokens_); }

int PortalPointer::awaitReady() {
  for (;;) {
    int result = functions_->isReady(bus_);
    if (result != 0) return result;
    if ((result = functions_->process(bus_, nullptr)) < 0) return result;
    if (result > 0) continue;
    const std::int64_t left = bound_.left();
    if (left == 0) return -ETIMEDOUT;
    result = functions_->wait(bus_, static_cast<std::uint64_t>(left * microsecondsPerMillisecond));
    if (result < 0 && result != -EINTR) return result;
  }
}

Error PortalPointer::connect() {
  int result = functions_->openUser(&bus_);
  if (result < 0) {
    bus_ = nullptr;
    return callFault(PointerFault::portalUnavailable, "cannot connect to the session bus", result, nullptr);
  }
  // The bus's greeting (authentication, Hello) within the deadline: sd-bus
  // would wait for it on the first call with its own, longer bound.
  if ((result = awaitReady()) < 0)
    return callFault(PointerFault::portalUnavailable, "cannot connect to the session bus", result, nullptr, {},
                     bound_.boundSeconds());
  const char* unique = nullptr;
  result = functions_->uniqueName(bus_, &unique);
  if (result < 0)
    return callFault(PointerFault::portalUnavailable, "cannot connect to the session bus", result, nullptr);
  // ":1.42" becomes "1_42" in the paths of requests and sessions.
  for (const char c : std::string_view(unique).substr(1)) sender_ += c == '.' ? '_' : c;

  sd_bus_error error{};
  result = getProperty(*functions_, bus_, bound_, "version", &error, version_);
  if (result < 0) {
    const Error fault =
        callFault(PointerFault::portalUnavailable, "not available on the session bus", result, &error,
                  "; it needs xdg-desktop-portal and the desktop's backend of it", bound_.boundSeconds());
    functions_->errorFree(&error);
    return fault;
  }
  // xdg-desktop-portal exports the interface even where the backend it
  // picked has none (the GNOME backend under another desktop): then it
  // offers no device.
  std::uint32_t devices = 0;
  result = getProperty(*functions_, bus_, bound_, "AvailableDeviceTypes", &error, devices);
  if (result < 0) {
    const Error fault =
        callFault(PointerFault::portalUnavailable, "AvailableDeviceTypes", result, &error, {}, bound_.boundSeconds());
    functions_->errorFree(&error);
    return fault;
  }
  if ((devices & portalPointerDevice) == 0) {
    return portalFault(PointerFault::portalUnavailable, "offers no pointer on the session bus",
                       "; the desktop's backend of it has none");
  }

  // The portal's answers are taken only from the connection that owns its
  // name (asked once the calls above have started the portal, if it had to
  // be started): another client of the bus could otherwise answer a request
  // on the portal's behalf.
  sd_bus_message* reply = nullptr;
  result = callWithin(*functions_, bus_, bound_, busService, busObject, busService, "GetNameOwner", &error, &reply, "s",
                      portalService);
  const char* owner = nullptr;
  if (result >= 0) result = functions_->read(reply, "s", &owner);
  if (result >= 0 && owner && *owner) portal_ = owner;
  if (result >= 0 && portal_.empty()) result = -ENXIO;
  if (reply) functions_->messageUnref(reply);
  Error fault;
  if (result < 0)
    fault = callFault(PointerFault::portalUnavailable, "not available on the session bus", result, &error, {},
                      bound_.boundSeconds());
  functions_->errorFree(&error);
  return fault;
}

Error PortalPointer::await(const PortalAnswer& answer, const std::string& request) {
  while (!answer.arrived) {
    const int processed = functions_->process(bus_, nullptr);
    if (processed < 0) return lostFault(processed);
    if (processed > 0) continue;
    const std::int64_t left = bound_.left();
    if (left == 0) {
      functions_->callMethodAsync(bus_, nullptr, portalService, request.c_str(), requestInterface, "Close", nullptr,
                                  nullptr, "");
      return unansweredFault();
    }
    const int waited = functions_->wait(bus_, static_cast<std::uint64_t>(left * microsecondsPerMillisecond));
    if (waited < 0 && waited != -EINTR) return lostFault(waited);
  }
  return {};
}

template <typename Call>
Error PortalPointer::ask(const char* method, PortalAnswer& answer, Call request) {
  answer.functions = functions_.get();
  const std::string token = nextToken();
  std::string path = std::string(requestPrefix) + sender_ + "/" + token;
  sd_bus_slot* slot = nullptr;
  int result = functions_->matchSignal(bus_, &slot, portal_.c_str(), path.c_str(), requestInterface, "Response",
                                       onResponse, &answer);
  if (result < 0) return callFault(PointerFault::portalFailed, method, result, nullptr);

  sd_bus_error error{};
  sd_bus_message* reply = nullptr;
  result = request(token.c_str(), &error, &reply);
  Error fault;
  if (result < 0) {
    fault = callFault(PointerFault::portalFailed, method, result, &error, {}, bound_.boundSeconds());
  } else {
    // A portal older than the token scheme names another path: follow it.
    const char* handle = nullptr;
    if (functions_->read(reply, "o", &handle) >= 0 && handle && path != handle) {
      path = handle;
      functions_->slotUnref(slot);
      slot = nullptr;
      result = functions_->matchSignal(bus_, &slot, portal_.c_str(), path.c_str(), requestInterface, "Response",
                                       onResponse, &answer);
      if (result < 0) fault = callFault(PointerFault::portalFailed, method, result, nullptr);
    }
  }
  functions_->errorFree(&error);
  if (reply) functions_->messageUnref(reply);
  if (!fault) fault = await(answer, path);
  if (slot) functions_->slotUnref(slot);
  if (fault) return fault;
  if (answer.code == declinedByUser) {
    declined_ = true;
    return declinedFault();
  }
  if (answer.code != 0) return portalFault(PointerFault::portalFailed, method, " ended without success");
  return {};
}

Error PortalPointer::selectDevices() {
  PortalAnswer selected;
  const std::string saved = version_ >= portalFirstPersistingVersion ? readRestoreToken() : std::string();
  return ask("SelectDevices", selected, [&](const char* token, sd_bus_error* error, sd_bus_message** reply) {
    const char* session = session_.c_str();
    if (version_ < portalFirstPersistingVersion) {
      return callWithin(*functions_, bus_, bound_, portalService, portalObject, remoteDesktopInterface, "SelectDevices",
                        error, reply, "oa{sv}", session, 2, "handle_token", "s", token, "types", "u",
                        portalPointerDevice);
    }
    if (saved.empty()) {
      return callWithin(*functions_, bus_, bound_, portalService, portalObject, remoteDesktopInterface, "SelectDevices",
                        error, reply, "oa{sv}", session, 3, "handle_token", "s", token, "types", "u",
                        portalPointerDevice, "persist_mode", "u", portalPersistUntilRevoked);
    }
    return callWithin(*functions_, bus_, bound_, portalService, portalObject, remoteDesktopInterface, "SelectDevices",
                      error, reply, "oa{sv}", session, 4, "handle_token", "s", token, "types", "u", portalPointerDevice,
                      "persist_mode", "u", portalPersistUntilRevoked, "restore_token", "s", saved.c_str());
  });
}

Error PortalPointer::startSession() {
  PortalAnswer started;
  Error fault = ask("Start", started, [&](const char* token, sd_bus_error* error, sd_bus_message** reply) {
    return callWithin(*functions_, bus_, bound_, portalService, portalObject, remoteDesktopInterface, "Start", error,
                      reply, "osa{sv}", session_.c_str(), "", 1, "handle_token", "s", token);
  });
  if (fault) return fault;
  if ((started.devices & portalPointerDevice) == 0) return Error(PointerFault::portalWithoutPointer);
  // A token that cannot be kept costs the user a question next time, not this move.
  if (!started.restoreToken.empty()) static_cast<void>(saveRestoreToken(started.restoreToken));
  return {};
}

void PortalPointer::appendBrief(const Error& fault, ErrorText& text) const {
  if (fault.code() == PointerFault::portalUnanswered) {
    text.append(describe(fault).view());  // what did not answer
  } else {
    text.append("no RemoteDesktop portal");
  }
}

Error PortalPointer::open(const Deadline& deadline) {
  if (Error fault = bind()) return fault;
  if (bus_) return {};
  bound_ = deadline;
  Error fault = connect();
  if (fault) close();
  return fault;
}

Error PortalPointer::openSession() {
  if (!bus_) {
    if (Error fault = connect()) return fault;
  }
  // From the token's reading until Start has answered and the token it
  // handed back is kept (portal-token-linux.hpp), within the move's time.
  // Waiting for another host's user is not waiting for this host's: the
  // session's own waits get the whole bound from the moment the lock is
  // taken or given up.
  const std::int64_t locking = nowMilliseconds();
  const RestoreTokenLock lock =
      version_ >= portalFirstPersistingVersion ? lockRestoreToken(bound_.left()) : RestoreTokenLock();
  if (nowMilliseconds() > locking) bound_ = Deadline::in(bound_.bound());

  PortalAnswer created;
  const std::string sessionToken = nextToken();
  Error fault = ask("CreateSession", created, [&](const char* token, sd_bus_error* error, sd_bus_message** reply) {
    return callWithin(*functions_, bus_, bound_, portalService, portalObject, remoteDesktopInterface, "CreateSession",
                      error, reply, "a{sv}", 2, "handle_token", "s", token, "session_handle_token", "s",
                      sessionToken.c_str());
  });
  if (fault) return fault;
  session_ = !created.sessionHandle.empty() ? created.sessionHandle
                                            : std::string(sessionPrefix) + sender_ + "/" + sessionToken;
  const int result = functions_->matchSignal(bus_, &closedSlot_, portal_.c_str(), session_.c_str(), sessionInterface,
                                             "Closed", onClosed, &closed_);
  if (result < 0) return callFault(PointerFault::portalFailed, "subscribe to the session's end", result, nullptr);
  if ((fault = selectDevices())) return fault;
  return startSession();
}

Error PortalPointer::drain() {
  int processed = 0;
  while ((processed = functions_->process(bus_, nullptr)) > 0) {
  }
  if (processed < 0) return lostFault(processed);
  if (closed_) return Error(PointerFault::portalClosed);
  return {};
}

Injection PortalPointer::inject(std::int32_t dx, std::int32_t dy, const Deadline& deadline) {
  if (declined_) return {0, declinedFault()};
  if (Error fault = bind()) return {0, fault};
  // The move that opens the session waits for the user too.
  bound_ = started() ? deadline : deadline.within(portalConsentMilliseconds);
  if (started()) {
    if (Error fault = drain()) {
      close();
      return {0, fault};
    }
  } else if (Error fault = openSession()) {
    close();
    return {0, fault};
  }

  sd_bus_error error{};
  sd_bus_message* reply = nullptr;
  const int result =
      callWithin(*functions_, bus_, bound_, portalService, portalObject, remoteDesktopInterface, "NotifyPointerMotion",
                 &error, &reply, "oa{sv}dd", session_.c_str(), 0, static_cast<double>(dx), static_cast<double>(dy));
  if (reply) functions_->messageUnref(reply);
  if (result < 0) {
    const Error fault = callFault(PointerFault::portalFailed, "NotifyPointerMotion", result, &error,
                                  "; the next move opens a new session", bound_.boundSeconds());
    functions_->errorFree(&error);
    // A refused motion ends the session; an unanswered one keeps it, and
    // the next move asks again.
    if (result != -ETIMEDOUT) close();
    return {0, fault};
  }
  return {1, {}};
}

}  // namespace nudge
