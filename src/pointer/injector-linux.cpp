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
    case Backend::virtualPointer:
      // Stays chosen when the compositor goes away: the next move connects again.
      return virtualPointer_.inject(dx, dy);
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

  if (waylandSession()) return chooseInWayland(dx, dy, startFault ? startFault : openFault);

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

Injection LinuxInjector::chooseInWayland(std::int32_t dx, std::int32_t dy, const Error& uinputFault) {
  const Error portalFault = portal_.offered();
  if (!portalFault) {
    backend_ = Backend::portal;
    return portal_.inject(dx, dy);
  }
  const Error pointerFault = virtualPointer_.open();
  if (!pointerFault) {
    backend_ = Backend::virtualPointer;
    return virtualPointer_.inject(dx, dy);
  }
  Injection outcome{0, {}};
  const char* display = systemCalls().getenv("DISPLAY");
  if (display && *display) {
    outcome = xtest_.inject(dx, dy);
    if (!outcome.error) {
      backend_ = Backend::xtest;
      return outcome;
    }
  }
  // Everything tried, in order, each briefly, so that the answer fits in a
  // fault's detail: the portal's absence has several causes (no library, no
  // bus, no portal, a backend without RemoteDesktop) that say the same.
  ErrorText text;
  text.append("no pointer backend: /dev/uinput: ").append(describe(uinputFault).view());
  text.append("; no RemoteDesktop portal; ").append(describe(pointerFault).view());
  if (outcome.error && xtest_.refusedXwayland()) {
    text.append("; X11 display \"").append(display).append("\" is Xwayland");
  } else if (outcome.error) {
    text.append("; ").append(describe(outcome.error).view());
  }
  return {0, injectionFailed(text.view())};
}

Injector& systemInjector() {
  static LinuxInjector injector;
  return injector;
}

std::unique_ptr<Injector> newSystemInjector() { return std::make_unique<LinuxInjector>(); }

}  // namespace nudge
