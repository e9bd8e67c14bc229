#pragma once

// The Linux injector: on the first accepted move it takes the first backend
// the machine offers, a uinput device where /dev/uinput can be opened for
// writing, otherwise XTEST on the X11 display named by DISPLAY, and keeps it.
// Until one works every move is answered with what is missing, and the
// choice is made again on the next move.

#include <cstdint>

#include "pointer/injection.hpp"
#include "pointer/uinput-linux.hpp"
#include "pointer/xcb-linux.hpp"

namespace nudge {

class LinuxInjector final : public Injector {
 public:
  Injection inject(std::int32_t dx, std::int32_t dy) override;

  enum class Backend : std::uint8_t { none, uinput, xtest };
  [[nodiscard]] Backend backend() const { return backend_; }

 private:
  Backend backend_ = Backend::none;
  UinputPointer uinput_;
  XtestPointer xtest_;
};

}  // namespace nudge
