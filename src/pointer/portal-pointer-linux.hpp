#pragma once

// Relative pointer motion through the desktop's RemoteDesktop portal
// (org.freedesktop.portal.RemoteDesktop on the session bus), the way a
// Wayland desktop lets a program move its pointer. D-Bus is spoken with
// sd-bus: libsystemd.so.0 is loaded by name on first use (base/library.hpp),
// so that a process that never moves the pointer never loads it. Its
// declarations stay in the portal's source: here its handles are opaque.
//
// The first move opens one session for the life of the process:
// CreateSession, SelectDevices (the pointer), Start, each answered by the
// portal's Response signal on the request path that the handle token
// predicts, subscribed to before the call and taken only from the
// connection that owns the portal's name. Start is where the desktop asks
// the user: every wait of the move that opens the session (the bus's
// greeting, each call, each Response) ends at most portalConsentMilliseconds
// after the move began, or after the restore token's lock was taken or given
// up where the move waited for another host's (portal-token-linux.hpp).
// Every later move is one NotifyPointerMotion, waited
// for within the move's deadline. Each call is given what is left of the
// deadline as its timeout, never sd-bus's own default. A declined request
// is final for the process; an unanswered one is closed; a session the
// desktop closes, or a lost bus, is answered and the next move opens a new
// one; an unanswered motion keeps the session.

#include <cstdint>
#include <memory>
#include <string>

#include "base/error.hpp"
#include "base/library.hpp"
#include "pointer/backend-linux.hpp"

struct sd_bus;
struct sd_bus_slot;

namespace nudge {

inline constexpr const char* sdBusLibrary = "libsystemd.so.0";
// How long the move that opens the session waits in all, from its start:
// for the user to answer the desktop's question, and for every other answer
// of that move.
inline constexpr std::int64_t portalConsentMilliseconds = 60'000;
// RemoteDesktop's device type of a pointer, and its persist mode "until the
// user revokes it", which portal versions from this one on understand.
inline constexpr std::uint32_t portalPointerDevice = 2;
inline constexpr std::uint32_t portalPersistUntilRevoked = 2;
inline constexpr std::uint32_t portalFirstPersistingVersion = 2;

struct SdBusFunctions;
struct PortalAnswer;

class PortalPointer final : public PointerBackend {
 public:
  // Out of line, where the library's functions are a complete type.
  PortalPointer();
  // Closes the session and the connection; the library stays loaded until
  // the process ends.
  ~PortalPointer() override;
  PortalPointer(const PortalPointer&) = delete;
  PortalPointer& operator=(const PortalPointer&) = delete;

  // Whether the session bus has a portal that offers a RemoteDesktop pointer:
  // connects and asks the interface's version and device types, keeping the
  // connection for the first move; a fault when the library does not load,
  // there is no bus, or the portal there lacks the interface or a pointer.
  // Asks nothing of the user.
  Error open(const Deadline& deadline) override;
  // One NotifyPointerMotion in the session, opening it first when there is
  // none (where the desktop asks the user); the call is answered, so count 1
  // means the portal took the motion.
  Injection inject(std::int32_t dx, std::int32_t dy, const Deadline& deadline) override;

  // "no RemoteDesktop portal": its absence has several causes (no library,
  // no bus, no portal, a backend without RemoteDesktop) that say the same.
  void appendBrief(const Error& fault, ErrorText& text) const override;

  [[nodiscard]] bool bound() const { return functions_ != nullptr; }
  [[nodiscard]] bool started() const { return !session_.empty(); }

 private:
  Error bind();
  Error openSession();
  Error connect();
  Error startSession();
  Error selectDevices();
  // Drives the new connection until the bus has greeted it, at most until bound_.
  int awaitReady();
  // Subscribes to the Response of the request that `request` makes with a
  // new handle token, makes it and waits for the answer until bound_.
  template <typename Request>
  Error ask(const char* method, PortalAnswer& answer, Request request);
  Error await(const PortalAnswer& answer, const std::string& request);
  // Handles what has arrived without waiting; a fault when the bus is lost
  // or the desktop has closed the session.
  Error drain();
  std::string nextToken();
  void close();

  SystemLibrary library_{sdBusLibrary};
  std::unique_ptr<const SdBusFunctions> functions_;  // null until every one is bound
  Deadline bound_;                                   // the current move's: every wait on the bus ends by it
  sd_bus* bus_ = nullptr;
  std::string sender_;   // the connection's unique name as an object path element
  std::string portal_;   // the unique name of the portal's connection
  std::string session_;  // the session handle, once started
  sd_bus_slot* closedSlot_ = nullptr;
  bool closed_ = false;    // the desktop closed the session
  bool declined_ = false;  // the user said no: final for the process
  std::uint32_t version_ = 0;
  std::uint32_t tokens_ = 0;
};

}  // namespace nudge
