// Pointer injection through the RemoteDesktop portal: one session per
// process, one NotifyPointerMotion per move.

#include "pointer/portal-pointer-linux.hpp"

#include <systemd/sd-bus.h>

#include <cerrno>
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
  decltype(&sd_bus_get_property_trivial) getProperty = nullptr;
  decltype(&sd_bus_match_signal) matchSignal = nullptr;
  decltype(&sd_bus_call_method) callMethod = nullptr;
  decltype(&sd_bus_call_method_async) callMethodAsync = nullptr;
  decltype(&sd_bus_process) process = nullptr;
  decltype(&sd_bus_wait) wait = nullptr;
  decltype(&sd_bus_flush_close_unref) flushCloseUnref = nullptr;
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
Error callFault(PointerFault code, std::string_view what, int result, const sd_bus_error* error,
                std::string_view after = {}) {
  ErrorText text;
  text.append("RemoteDesktop portal: ").append(what).append(": ");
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
      {"sd_bus_get_property_trivial", found.getProperty},
      {"sd_bus_match_signal", found.matchSignal},
      {"sd_bus_call_method", found.callMethod},
      {"sd_bus_call_method_async", found.callMethodAsync},
      {"sd_bus_process", found.process},
      {"sd_bus_wait", found.wait},
      {"sd_bus_flush_close_unref", found.flushCloseUnref},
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
  functions_->flushCloseUnref(bus_);
  bus_ = nullptr;
  session_.clear();
  sender_.clear();
  portal_.clear();
  closed_ = false;
}

std::string PortalPointer::nextToken() { return std::string(tokenPrefix) + std::to_string(++tokens_); }

Error PortalPointer::connect() {
  int result = functions_->openUser(&bus_);
  if (result < 0) {
    bus_ = nullptr;
    return callFault(PointerFault::portalUnavailable, "cannot connect to the session bus", result, nullptr);
  }
  const char* unique = nullptr;
  result = functions_->uniqueName(bus_, &unique);
  if (result < 0)
    return callFault(PointerFault::portalUnavailable, "cannot connect to the session bus", result, nullptr);
  // ":1.42" becomes "1_42" in the paths of requests and sessions.
  for (const char c : std::string_view(unique).substr(1)) sender_ += c == '.' ? '_' : c;

  sd_bus_error error{};
  result = functions_->getProperty(bus_, portalService, portalObject, remoteDesktopInterface, "version", &error, 'u',
                                   &version_);
  if (result < 0) {
    const Error fault = callFault(PointerFault::portalUnavailable, "not available on the session bus", result, &error,
                                  "; it needs xdg-desktop-portal and the desktop's backend of it");
    functions_->errorFree(&error);
    return fault;
  }
  // xdg-desktop-portal exports the interface even where the backend it
  // picked has none (the GNOME backend under another desktop): then it
  // offers no device.
  std::uint32_t devices = 0;
  result = functions_->getProperty(bus_, portalService, portalObject, remoteDesktopInterface, "AvailableDeviceTypes",
                                   &error, 'u', &devices);
  if (result < 0) {
    const Error fault = callFault(PointerFault::portalUnavailable, "AvailableDeviceTypes", result, &error);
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
  result = functions_->callMethod(bus_, busService, busObject, busService, "GetNameOwner", &error, &reply, "s",
                                  portalService);
  const char* owner = nullptr;
  if (result >= 0) result = functions_->read(reply, "s", &owner);
  if (result >= 0 && owner && *owner) portal_ = owner;
  if (result >= 0 && portal_.empty()) result = -ENXIO;
  if (reply) functions_->messageUnref(reply);
  Error fault;
  if (result < 0)
    fault = callFault(PointerFault::portalUnavailable, "not available on the session bus", result, &error);
  functions_->errorFree(&error);
  return fault;
}

Error PortalPointer::await(const PortalAnswer& answer, std::int64_t deadline, const std::string& request) {
  while (!answer.arrived) {
    const int processed = functions_->process(bus_, nullptr);
    if (processed < 0) return lostFault(processed);
    if (processed > 0) continue;
    const std::int64_t left = deadline - nowMilliseconds();
    if (left <= 0) {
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
Error PortalPointer::ask(const char* method, PortalAnswer& answer, std::int64_t deadline, Call call) {
  answer.functions = functions_.get();
  const std::string token = nextToken();
  std::string request = std::string(requestPrefix) + sender_ + "/" + token;
  sd_bus_slot* slot = nullptr;
  int result = functions_->matchSignal(bus_, &slot, portal_.c_str(), request.c_str(), requestInterface, "Response",
                                       onResponse, &answer);
  if (result < 0) return callFault(PointerFault::portalFailed, method, result, nullptr);

  sd_bus_error error{};
  sd_bus_message* reply = nullptr;
  result = call(token.c_str(), &error, &reply);
  Error fault;
  if (result < 0) {
    fault = callFault(PointerFault::portalFailed, method, result, &error);
  } else {
    // A portal older than the token scheme names another path: follow it.
    const char* handle = nullptr;
    if (functions_->read(reply, "o", &handle) >= 0 && handle && request != handle) {
      request = handle;
      functions_->slotUnref(slot);
      slot = nullptr;
      result = functions_->matchSignal(bus_, &slot, portal_.c_str(), request.c_str(), requestInterface, "Response",
                                       onResponse, &answer);
      if (result < 0) fault = callFault(PointerFault::portalFailed, method, result, nullptr);
    }
  }
  functions_->errorFree(&error);
  if (reply) functions_->messageUnref(reply);
  if (!fault) fault = await(answer, deadline, request);
  if (slot) functions_->slotUnref(slot);
  if (fault) return fault;
  if (answer.code == declinedByUser) {
    declined_ = true;
    return declinedFault();
  }
  if (answer.code != 0) return portalFault(PointerFault::portalFailed, method, " ended without success");
  return {};
}

Error PortalPointer::selectDevices(std::int64_t deadline) {
  PortalAnswer selected;
  const std::string saved = version_ >= portalFirstPersistingVersion ? readRestoreToken() : std::string();
  return ask("SelectDevices", selected, deadline, [&](const char* token, sd_bus_error* error, sd_bus_message** reply) {
    const char* session = session_.c_str();
    if (version_ < portalFirstPersistingVersion) {
      return functions_->callMethod(bus_, portalService, portalObject, remoteDesktopInterface, "SelectDevices", error,
                                    reply, "oa{sv}", session, 2, "handle_token", "s", token, "types", "u",
                                    portalPointerDevice);
    }
    if (saved.empty()) {
      return functions_->callMethod(bus_, portalService, portalObject, remoteDesktopInterface, "SelectDevices", error,
                                    reply, "oa{sv}", session, 3, "handle_token", "s", token, "types", "u",
                                    portalPointerDevice, "persist_mode", "u", portalPersistUntilRevoked);
    }
    return functions_->callMethod(bus_, portalService, portalObject, remoteDesktopInterface, "SelectDevices", error,
                                  reply, "oa{sv}", session, 4, "handle_token", "s", token, "types", "u",
                                  portalPointerDevice, "persist_mode", "u", portalPersistUntilRevoked, "restore_token",
                                  "s", saved.c_str());
  });
}

Error PortalPointer::startSession(std::int64_t deadline) {
  PortalAnswer started;
  Error fault = ask("Start", started, deadline, [&](const char* token, sd_bus_error* error, sd_bus_message** reply) {
    return functions_->callMethod(bus_, portalService, portalObject, remoteDesktopInterface, "Start", error, reply,
                                  "osa{sv}", session_.c_str(), "", 1, "handle_token", "s", token);
  });
  if (fault) return fault;
  if ((started.devices & portalPointerDevice) == 0) return Error(PointerFault::portalWithoutPointer);
  // A token that cannot be kept costs the user a question next time, not this move.
  if (!started.restoreToken.empty()) static_cast<void>(saveRestoreToken(started.restoreToken));
  return {};
}

void PortalPointer::appendBrief(const Error&, ErrorText& text) const { text.append("no RemoteDesktop portal"); }

Error PortalPointer::open() {
  if (Error fault = bind()) return fault;
  if (bus_) return {};
  Error fault = connect();
  if (fault) close();
  return fault;
}

Error PortalPointer::openSession() {
  if (!bus_) {
    if (Error fault = connect()) return fault;
  }
  // From the token's reading until Start has answered and the token it
  // handed back is kept (portal-token-linux.hpp).
  const RestoreTokenLock lock = version_ >= portalFirstPersistingVersion ? lockRestoreToken() : RestoreTokenLock();
  const std::int64_t deadline = nowMilliseconds() + portalConsentMilliseconds;

  PortalAnswer created;
  const std::string sessionToken = nextToken();
  Error fault =
      ask("CreateSession", created, deadline, [&](const char* token, sd_bus_error* error, sd_bus_message** reply) {
        return functions_->callMethod(bus_, portalService, portalObject, remoteDesktopInterface, "CreateSession", error,
                                      reply, "a{sv}", 2, "handle_token", "s", token, "session_handle_token", "s",
                                      sessionToken.c_str());
      });
  if (fault) return fault;
  session_ = !created.sessionHandle.empty() ? created.sessionHandle
                                            : std::string(sessionPrefix) + sender_ + "/" + sessionToken;
  const int result = functions_->matchSignal(bus_, &closedSlot_, portal_.c_str(), session_.c_str(), sessionInterface,
                                             "Closed", onClosed, &closed_);
  if (result < 0) return callFault(PointerFault::portalFailed, "subscribe to the session's end", result, nullptr);
  if ((fault = selectDevices(deadline))) return fault;
  return startSession(deadline);
}

Error PortalPointer::drain() {
  int processed = 0;
  while ((processed = functions_->process(bus_, nullptr)) > 0) {
  }
  if (processed < 0) return lostFault(processed);
  if (closed_) return Error(PointerFault::portalClosed);
  return {};
}

Injection PortalPointer::inject(std::int32_t dx, std::int32_t dy) {
  if (declined_) return {0, declinedFault()};
  if (Error fault = bind()) return {0, fault};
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
  const int result = functions_->callMethod(bus_, portalService, portalObject, remoteDesktopInterface,
                                            "NotifyPointerMotion", &error, nullptr, "oa{sv}dd", session_.c_str(), 0,
                                            static_cast<double>(dx), static_cast<double>(dy));
  if (result < 0) {
    const Error fault = callFault(PointerFault::portalFailed, "NotifyPointerMotion", result, &error,
                                  "; the next move opens a new session");
    functions_->errorFree(&error);
    // The session is no longer usable.
    close();
    return {0, fault};
  }
  return {1, {}};
}

}  // namespace nudge
