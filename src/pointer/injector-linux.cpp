#include <cstring>
#include <memory>
#include <utility>

#include "base/system-calls-posix.hpp"
#include "pointer/faults.hpp"
#include "pointer/injector-linux.hpp"

namespace nudge {

bool waylandSession() {
  const char* display = systemCalls().getenv("WAYLAND_DISPLAY");
  const char* type = systemCalls().getenv("XDG_SESSION_TYPE");
  return (display && *display) || (type && std::strcmp(type, "wayland") == 0);
}

Injection LinuxInjector::inject(std::int32_t dx, std::int32_t dy) {
  switch (backend_) {
    case Backend::uinput:
      return uinput_.inject(dx, dy);
    case Backend::portal:
      return portal_.inject(dx, dy);
    case Backend::xtest:
      // Stays chosen when the server goes away: the next move connects again.
      return xtest_.inject(dx, dy);
    case Backend::absent:
      return {0, absence_};
    case Backend::none:
      break;
  }

  const Error openFault = uinput_.open();
  Error startFault;
  if (!openFault) {
    startFault = uinput_.start();
    if (!startFault) {
      backend_ = Backend::uinput;
      return uinput_.inject(dx, dy);
    }
  }

  if (waylandSession()) {
    backend_ = Backend::portal;
    return portal_.inject(dx, dy);
  }

  const char* display = systemCalls().getenv("DISPLAY");
  if (display && *display) {
    const Injection outcome = xtest_.inject(dx, dy);
    if (!outcome.error) backend_ = Backend::xtest;
    return outcome;
  }
  if (startFault) return {0, std::move(startFault)};
  // Without a detail, so that answering it again costs no allocation.
  absence_ = Error(PointerFault::noBackend, openFault.number());
  backend_ = Backend::absent;
  return {0, absence_};
}

Injector& systemInjector() {
  static LinuxInjector injector;
  return injector;
}

std::unique_ptr<Injector> newSystemInjector() { return std::make_unique<LinuxInjector>(); }

}  // namespace nudge
