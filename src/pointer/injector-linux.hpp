#pragma once

// The Linux injector: on the first accepted move it takes the first backend
// the machine offers, a uinput device where /dev/uinput can be opened for
// writing, otherwise XTEST on the X11 display named by DISPLAY, and keeps it
// once it has worked; a backend that fails is tried again on the next move.
// A machine that offers neither (the node cannot be opened and DISPLAY is
// not set) is told once: every later move gets the same answer without
// looking again, so refusing costs what answering does.

#include <cstdint>

#include "pointer/injector.hpp"
#include "pointer/uinput-pointer-linux.hpp"
#include "pointer/xtest-pointer-linux.hpp"

namespace nudge {

class LinuxInjector final : public Injector {
 public:
  Injection inject(std::int32_t dx, std::int32_t dy) override;

  // none: not chosen yet; absent: the machine offers neither.
  enum class Backend : std::uint8_t { none, uinput, xtest, absent };
  [[nodiscard]] Backend backend() const { return backend_; }

 private:
  Backend backend_ = Backend::none;
  Error absence_;  // the answer while backend_ is absent
  UinputPointer uinput_;
  XtestPointer xtest_;
};

}  // namespace nudge
