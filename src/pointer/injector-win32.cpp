// Pointer injection on Windows: one relative, non-coalesced mouse movement
// through SendInput of user32.dll, bound by name on first use so that a host
// that only answers pings or refuses moves never loads user32.dll.

#include <windows.h>

#include <memory>

#include "base/library.hpp"
#include "pointer/injector.hpp"
#include "pointer/send-input-win32.hpp"

namespace nudge {

namespace {

class SendInputInjector final : public Injector {
 public:
  Injection inject(std::int32_t dx, std::int32_t dy) override {
    if (!send_) {
      // A failed load or lookup is tried again by the next move; the library
      // stays loaded once it is.
      SendInputProcedure found = nullptr;
      const LibrarySymbol symbols[] = {{"SendInput", found}};
      if (Error fault = user32_.load(symbols)) return {0, fault};
      send_ = found;
    }
    return sendRelativeMove(send_, dx, dy);
  }

 private:
  SystemLibrary user32_{"user32.dll"};
  SendInputProcedure send_ = nullptr;  // found by the first accepted movement
};

}  // namespace

Injector& systemInjector() {
  static SendInputInjector injector;
  return injector;
}

std::unique_ptr<Injector> newSystemInjector() { return std::make_unique<SendInputInjector>(); }

}  // namespace nudge
