// Pointer injection on Windows: one relative, non-coalesced mouse movement
// through SendInput of user32.dll, bound by name on first use so that a host
// that only answers pings or refuses moves never loads user32.dll.

#include <windows.h>

#include <memory>

#include "base/system-calls-win32.hpp"
#include "pointer/faults.hpp"
#include "pointer/injector.hpp"
#include "pointer/send-input-win32.hpp"

namespace nudge {

namespace {

// A procedure of a system library, resolved at most once, on first use. The
// library is taken from the system folder only, so a planted copy beside
// the program or in the working folder is never loaded; it stays loaded
// until the process ends.
class LazyProcedure {
 public:
  constexpr LazyProcedure(const wchar_t* library, const char* name, PointerFault loadFault, PointerFault findFault)
      : library_(library), name_(name), loadFault_(loadFault), findFault_(findFault) {}

  // The procedure's address, or why it cannot be had; a failure is tried
  // again on the next call.
  FARPROC resolve(Error& fault) {
    if (address_) return address_;
    const SystemCalls& calls = systemCalls();
    if (!module_) module_ = calls.loadLibraryExW(library_, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!module_) {
      const DWORD code = GetLastError();
      fault = Error(loadFault_, code);
      return nullptr;
    }
    address_ = calls.getProcAddress(module_, name_);
    if (!address_) {
      const DWORD code = GetLastError();
      fault = Error(findFault_, code);
    }
    return address_;
  }

 private:
  const wchar_t* library_;
  const char* name_;
  PointerFault loadFault_;  // names the library
  PointerFault findFault_;  // names the procedure and the library
  HMODULE module_ = nullptr;
  FARPROC address_ = nullptr;
};

class SendInputInjector final : public Injector {
 public:
  Injection inject(std::int32_t dx, std::int32_t dy) override {
    Error fault;
    const FARPROC address = sendInput_.resolve(fault);
    if (!address) return {0, fault};
    // GetProcAddress returns a generic procedure; void(*)() converts without a warning.
    const auto send = reinterpret_cast<SendInputProcedure>(reinterpret_cast<void (*)()>(address));
    return sendRelativeMove(send, dx, dy);
  }

 private:
  // Resolved by the first accepted movement.
  LazyProcedure sendInput_{L"user32.dll", "SendInput", PointerFault::loadUser32Failed,
                           PointerFault::findSendInputFailed};
};

}  // namespace

Injector& systemInjector() {
  static SendInputInjector injector;
  return injector;
}

std::unique_ptr<Injector> newSystemInjector() { return std::make_unique<SendInputInjector>(); }

}  // namespace nudge
