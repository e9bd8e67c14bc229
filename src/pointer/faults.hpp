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
  loadUser32Failed,      // number(): the system's error code
  findSendInputFailed,   // number(): the system's error code
  // The Linux injector found no backend: /dev/uinput did not open for
  // writing (number(): errno) and DISPLAY is not set.
  noBackend,
  // A backend's failure whose text names things known only at run time (a
  // display's name, an X error's name, a D-Bus error's message): composed
  // where it happens and kept as the detail. A library that does not load is
  // BaseFault::libraryUnavailable.
  injectionFailed,
};
const FaultList& faultList(PointerFault);

// An injectionFailed fault with the text given.
Error injectionFailed(std::string_view text);

}  // namespace nudge
