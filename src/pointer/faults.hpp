#pragma once

// The faults of moving the pointer: the envelope's refusals and the
// injectors' failures.

#include <cstdint>
#include <string_view>

#include "base/error.hpp"

namespace nudge {

enum class PointerFault : std::uint8_t {
  // The envelope of a move; number() is the limit in counts.
  downwardMove,
  upwardTooFar,
  horizontalTooFar,

  // Injection.
  injectionUnsupported,  // this system has no injector
  eventNotInserted,      // SendInput inserted nothing and gave no reason
  // The Linux injector found no backend: /dev/uinput did not open for
  // writing (number(): errno) and DISPLAY is not set.
  noBackend,

  // The Linux backends' faults. Those whose text names things known only at
  // run time (a display's name, an X error's name, a D-Bus error's message)
  // are composed where they happen and kept as the detail (backendFault()).
  // A library that does not load is BaseFault::libraryUnavailable.
  noSessionBackend,       // in a Wayland session none was found: the detail lists what was tried
  uinputUnavailable,      // /dev/uinput did not open; number(): errno, the text is the system's alone
  uinputNotCreated,       // a step of making the device failed
  uinputWriteFailed,      // the kernel did not take the whole report
  portalUnavailable,      // the session bus has no portal that offers a pointer
  portalFailed,           // a call of the portal failed, or a request ended without success
  portalUnanswered,       // the portal (or the user, asked by the desktop) did not answer in time
  portalDeclined,         // the user said no: final for the process
  portalWithoutPointer,   // the desktop granted remote control without the pointer
  portalClosed,           // the desktop closed the session
  portalBusLost,          // the connection to the session bus broke
  compositorUnavailable,  // no connection to the compositor, or it offers no virtual pointer manager
  compositorLost,         // the compositor ended the connection, or it broke
  compositorUnanswered,   // the compositor did not answer in time
  displayUnavailable,     // no connection to the X11 display, or it has no XTEST
  displayIsXwayland,      // the display is Xwayland, whose XTEST does not move the desktop's pointer
  displayLost,            // the connection to the X11 display broke
  displayUnanswered,      // the X11 display did not answer in time
  motionRefused,          // the X server refused the motion with an X error
};
const FaultList& faultList(PointerFault);

// A backend's fault of a code above with the text given as its detail.
Error backendFault(PointerFault code, std::string_view text);

}  // namespace nudge
