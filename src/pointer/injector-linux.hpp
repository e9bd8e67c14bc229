#pragma once

// The Linux injector: on the first accepted move it takes the first backend
// the machine offers and that really reaches the desktop's pointer:
//  1. a uinput device, where /dev/uinput can be opened for writing;
//  2. in a Wayland session (WAYLAND_DISPLAY set, or XDG_SESSION_TYPE
//     "wayland"), the desktop's RemoteDesktop portal, where the session bus
//     has one that offers it: the desktop's consent dialog comes first;
//  3. in a Wayland session, the compositor's virtual pointer, where it
//     offers zwlr_virtual_pointer_manager_v1 (wlroots desktops: Sway and
//     its kin, which have no RemoteDesktop portal);
//  4. XTEST on the X11 display named by DISPLAY, unless that server is
//     Xwayland, which is answered as an error: its XTEST moves only
//     Xwayland's own idea of the pointer, not the one the user sees.
// uinput and XTEST are kept once they have worked, and a failing one is
// tried again on the next move; the portal and the virtual pointer are kept
// once found, and answer their own failures (a lost compositor: the next
// move connects again). A Wayland session where nothing is found is looked
// at again on the next move, and the answer names what was tried. A machine
// that offers nothing else (the node cannot be opened and no variable is
// set) is told once: every later move gets the same answer without looking
// again, so refusing costs what answering does.

#include <cstdint>

#include "pointer/injector.hpp"
#include "pointer/portal-pointer-linux.hpp"
#include "pointer/uinput-pointer-linux.hpp"
#include "pointer/virtual-pointer-linux.hpp"
#include "pointer/xtest-pointer-linux.hpp"

namespace nudge {

class LinuxInjector final : public Injector {
 public:
  Injection inject(std::int32_t dx, std::int32_t dy) override;

  // none: not chosen yet; absent: the machine offers nothing.
  enum class Backend : std::uint8_t { none, uinput, portal, virtualPointer, xtest, absent };
  [[nodiscard]] Backend backend() const { return backend_; }

 private:
  // The first move in a Wayland session: the portal, else the virtual
  // pointer, else XTEST; uinputFault says why uinput was passed over.
  Injection chooseInWayland(std::int32_t dx, std::int32_t dy, const Error& uinputFault);

  Backend backend_ = Backend::none;
  Error absence_;  // the answer while backend_ is absent
  UinputPointer uinput_;
  PortalPointer portal_;
  VirtualPointer virtualPointer_;
  XtestPointer xtest_;
};

// Whether the environment names a Wayland session.
bool waylandSession();

}  // namespace nudge
