#pragma once

// Relative pointer motion through the desktop's RemoteDesktop portal
// (org.freedesktop.portal.RemoteDesktop on the session bus), the way a
// Wayland desktop lets a program move its pointer. D-Bus is spoken with
// sd-bus: libsystemd.so.0 is loaded by name on first use (base/library-posix.hpp),
// so that a process that never moves the pointer never loads it.
//
// The first move opens one session for the life of the process:
// CreateSession, SelectDevices (the pointer), Start, each answered by the
// portal's Response signal on the request path that the handle token
// predicts, subscribed to before the call. Start is where the desktop asks
// the user; the move waits for the answer, at most portalConsentMilliseconds.
// Every move is then one NotifyPointerMotion. A declined request is final
// for the process; an unanswered one is closed; a session the desktop
// closes, or a lost bus, is answered and the next move opens a new one.

#include <systemd/sd-bus.h>

#include <cstdint>
#include <string>

#include "base/error.hpp"
#include "pointer/injector.hpp"

namespace nudge {

inline constexpr const char* sdBusLibrary = "libsystemd.so.0";
// How long the first move waits for the user to answer the desktop's
// question, and for the portal's other answers.
inline constexpr std::int64_t portalConsentMilliseconds = 60'000;
// RemoteDesktop's device type of a pointer, and its persist mode "until the
// user revokes it", which portal versions from this one on understand.
inline constexpr std::uint32_t portalPointerDevice = 2;
inline constexpr std::uint32_t portalPersistUntilRevoked = 2;
inline constexpr std::uint32_t portalFirstPersistingVersion = 2;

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

class PortalPointer {
 public:
  PortalPointer() = default;
  // Closes the session and the connection; the library stays loaded until
  // the process ends.
  ~PortalPointer();
  PortalPointer(const PortalPointer&) = delete;
  PortalPointer& operator=(const PortalPointer&) = delete;

  // One NotifyPointerMotion in the session, opening it first when there is
  // none; the call is answered, so count 1 means the portal took the motion.
  Injection inject(std::int32_t dx, std::int32_t dy);

  [[nodiscard]] bool bound() const { return functions_.errorFree != nullptr; }
  [[nodiscard]] bool started() const { return !session_.empty(); }

 private:
  Error bind();
  Error open();
  Error connect();
  Error startSession(std::int64_t deadline);
  Error selectDevices(std::int64_t deadline);
  // Subscribes to the Response of the request that `call` makes with a new
  // handle token, makes it and waits for the answer until the deadline.
  template <typename Call>
  Error ask(const char* method, PortalAnswer& answer, std::int64_t deadline, Call call);
  Error await(const PortalAnswer& answer, std::int64_t deadline, const std::string& request);
  // Handles what has arrived without waiting; false when the bus is lost.
  Error drain();
  std::string nextToken();
  void close();

  SdBusFunctions functions_;  // all null until every one is bound
  sd_bus* bus_ = nullptr;
  std::string sender_;   // the connection's unique name as an object path element
  std::string session_;  // the session handle, once started
  sd_bus_slot* closedSlot_ = nullptr;
  bool closed_ = false;    // the desktop closed the session
  bool declined_ = false;  // the user said no: final for the process
  std::uint32_t version_ = 0;
  std::uint32_t tokens_ = 0;
};

}  // namespace nudge
