#pragma once

// Relative pointer motion through a Wayland compositor's virtual pointer
// (zwlr_virtual_pointer_manager_v1, which Sway and other wlroots desktops
// offer): a pointer device of the client's own on the compositor's seat.
// Wayland is spoken with libwayland-client.so.0, loaded by name on first use
// (base/library.hpp), so that a process that never moves the pointer
// never loads it; its core header gives the types. The protocol's two
// interfaces are described as data in the source, with the requests a client
// sends (neither has events).
//
// One connection per process: the first move connects to the display
// WAYLAND_DISPLAY names (the socket is connected here, within the move's
// deadline, and handed to the library), binds the manager and the seat and
// creates the pointer. Every move is then one motion and one frame, followed
// by a round trip, so that the answer "sent" means the compositor read the
// motion. Every wait of a move (the connect, each round trip) ends by the
// move's deadline. A lost or stalled compositor is answered as an error and
// the next move connects again.

#include <wayland-client-core.h>

#include <cstdint>
#include <memory>

#include "base/error.hpp"
#include "base/library.hpp"
#include "pointer/backend-linux.hpp"

namespace nudge {

inline constexpr const char* waylandClientLibrary = "libwayland-client.so.0";
inline constexpr const char* virtualPointerManagerName = "zwlr_virtual_pointer_manager_v1";
// The versions bound: the first of each has everything a relative motion needs.
inline constexpr std::uint32_t virtualPointerManagerVersion = 1;
inline constexpr std::uint32_t waylandSeatVersion = 1;

struct WaylandFunctions;
struct VirtualPointerProtocol;

class VirtualPointer final : public PointerBackend {
 public:
  // Out of line, where the library's functions are a complete type.
  VirtualPointer();
  // Closes the connection; the library stays loaded until the process ends.
  ~VirtualPointer() override;
  VirtualPointer(const VirtualPointer&) = delete;
  VirtualPointer& operator=(const VirtualPointer&) = delete;

  // Connects and creates the pointer, unless there is one: a fault when the
  // library does not load, the display does not answer or the compositor
  // does not offer the manager.
  Error open(const Deadline& deadline) override;
  // One motion and one frame, opening first when there is no pointer; count
  // 1 means the compositor has read them.
  Injection inject(std::int32_t dx, std::int32_t dy, const Deadline& deadline) override;

  [[nodiscard]] bool bound() const { return functions_ != nullptr; }

  // Called by the registry's listener: a global the compositor offers.
  void announce(std::uint32_t name, const char* interface, std::uint32_t version);

 private:
  Error bind();
  // Connects to the compositor's socket within the deadline.
  Error connect(const Deadline& deadline);
  // A round trip: waits until the compositor has handled every request so
  // far, at most until the deadline.
  Error roundTrip(const Deadline& deadline);
  // The fault of a connection that failed, named by the display.
  Error connectionFault();
  void close();

  SystemLibrary library_{waylandClientLibrary};
  std::unique_ptr<const WaylandFunctions> functions_;  // null until every one is bound
  std::unique_ptr<VirtualPointerProtocol> protocol_;   // the interfaces, once bound
  wl_display* display_ = nullptr;
  wl_proxy* registry_ = nullptr;
  wl_proxy* seat_ = nullptr;
  wl_proxy* manager_ = nullptr;
  wl_proxy* pointer_ = nullptr;
  std::uint32_t managerName_ = 0;  // the globals' names; 0: not offered
  std::uint32_t seatName_ = 0;
};

}  // namespace nudge
