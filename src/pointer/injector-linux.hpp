#pragma once

// The Linux injector: on the first accepted move it takes the first backend
// the machine offers and that really reaches the desktop's pointer:
//  1. a uinput device, where /dev/uinput can be opened for writing;
//  2. in a Wayland session (WAYLAND_DISPLAY set, or XDG_SESSION_TYPE
//     "wayland"), the desktop's RemoteDesktop portal. Its failures are the
//     answer: DISPLAY there names Xwayland, whose XTEST moves only
//     Xwayland's own idea of the pointer, not the one the user sees;
//  3. XTEST on the X11 display named by DISPLAY, unless that server is
//     Xwayland, which is answered as an error.
// uinput and XTEST are kept once they have worked, and a failing one is
// tried again on the next move; a Wayland session keeps the portal. A
// machine that offers none (the node cannot be opened and neither variable
// is set) is told once: every later move gets the same answer without
// looking again, so refusing costs what answering does.

#include <cstdint>

#include "pointer/injector.hpp"
#include "pointer/portal-pointer-linux.hpp"
#include "pointer/uinput-pointer-linux.hpp"
#include "pointer/xtest-pointer-linux.hpp"

namespace nudge {

class LinuxInjector final : public Injector {
 public:
  Injection inject(std::int32_t dx, std::int32_t dy) override;

  // none: not chosen yet; absent: the machine offers nothing.
  enum class Backend : std::uint8_t { none, uinput, portal, xtest, absent };
  [[nodiscard]] Backend backend() const { return backend_; }

 private:
  Backend backend_ = Backend::none;
  Error absence_;  // the answer while backend_ is absent
  UinputPointer uinput_;
  PortalPointer portal_;
  XtestPointer xtest_;
};

// Whether the environment names a Wayland session.
bool waylandSession();

}  // namespace nudge
