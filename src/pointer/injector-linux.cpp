#include "pointer/injector-linux.hpp"

#include <cstring>
#include <utility>

#include "base/system-calls-posix.hpp"
#include "pointer/faults.hpp"
#include "pointer/portal-pointer-linux.hpp"
#include "pointer/uinput-pointer-linux.hpp"
#include "pointer/virtual-pointer-linux.hpp"
#include "pointer/xtest-pointer-linux.hpp"

namespace nudge {
namespace {

bool displayNamed() {
  const char* display = systemCalls().getenv("DISPLAY");
  return display && *display;
}

bool applies(TriedWhen when) {
  switch (when) {
    case TriedWhen::always:
      return true;
    case TriedWhen::inWaylandSession:
      return waylandSession();
    case TriedWhen::displayNamed:
      return displayNamed();
  }
  return false;
}

LinuxInjector::Backend chosen(LinuxBackend backend) {
  switch (backend) {
    case LinuxBackend::uinput:
      return LinuxInjector::Backend::uinput;
    case LinuxBackend::portal:
      return LinuxInjector::Backend::portal;
    case LinuxBackend::virtualPointer:
      return LinuxInjector::Backend::virtualPointer;
    case LinuxBackend::xtest:
      return LinuxInjector::Backend::xtest;
  }
  return LinuxInjector::Backend::none;
}

std::size_t slot(LinuxBackend backend) { return static_cast<std::size_t>(backend); }

}  // namespace

bool waylandSession() {
  const char* display = systemCalls().getenv("WAYLAND_DISPLAY");
  const char* type = systemCalls().getenv("XDG_SESSION_TYPE");
  return (display && *display) || (type && std::strcmp(type, "wayland") == 0);
}

LinuxInjector::LinuxInjector()
    : LinuxInjector(LinuxBackends{std::make_unique<UinputPointer>(), std::make_unique<PortalPointer>(),
                                  std::make_unique<VirtualPointer>(), std::make_unique<XtestPointer>()}) {}

LinuxInjector::LinuxInjector(LinuxBackends backends) : backends_(std::move(backends)) {}

LinuxInjector::~LinuxInjector() = default;

Injection LinuxInjector::inject(std::int32_t dx, std::int32_t dy) {
  if (backend_ == Backend::absent) return {0, absence_};
  const Deadline deadline = Deadline::in(backendAnswerMilliseconds);
  for (const BackendRow& row : backendOrder) {
    if (chosen(row.backend) == backend_) return backends_[slot(row.backend)]->inject(dx, dy, deadline);
  }

  Error faults[linuxBackendCount];
  bool tried[linuxBackendCount] = {};
  for (const BackendRow& row : backendOrder) {
    if (!applies(row.tried)) continue;
    // A move whose time is up tries nothing more: the answer names what did
    // not answer, and the next move walks the table again.
    if (deadline.passed()) break;
    PointerBackend& backend = *backends_[slot(row.backend)];
    tried[slot(row.backend)] = true;
    Error fault = backend.open(deadline);
    if (!fault) {
      Injection outcome = backend.inject(dx, dy, deadline);
      if (row.kept == KeptWhen::opened || !outcome.error) {
        backend_ = chosen(row.backend);
        return outcome;
      }
      fault = std::move(outcome.error);
    }
    faults[slot(row.backend)] = std::move(fault);
  }
  return answerWithout(faults, tried);
}

Injection LinuxInjector::answerWithout(const Error (&faults)[linuxBackendCount],
                                       const bool (&tried)[linuxBackendCount]) {
  if (waylandSession()) {
    // Several backends apply: every one tried, in order, each briefly, so
    // that the answer fits in a fault's detail.
    ErrorText text;
    text.append("no pointer backend: ");
    bool first = true;
    for (const BackendRow& row : backendOrder) {
      if (!tried[slot(row.backend)]) continue;
      if (!first) text.append("; ");
      first = false;
      backends_[slot(row.backend)]->appendBrief(faults[slot(row.backend)], text);
    }
    return {0, backendFault(PointerFault::noSessionBackend, text.view())};
  }
  // Elsewhere the last backend tried answers: XTEST where a display is named.
  for (auto row = std::rbegin(backendOrder); row != std::rend(backendOrder); ++row) {
    if (!tried[slot(row->backend)]) continue;
    const Error& fault = faults[slot(row->backend)];
    if (fault.code() == PointerFault::uinputUnavailable) {
      // Only uinput applies and its node does not open: nothing else will.
      // Without a detail, so that answering it again costs no allocation.
      absence_ = Error(PointerFault::noBackend, fault.number());
      backend_ = Backend::absent;
      return {0, absence_};
    }
    return {0, fault};
  }
  return {0, Error(PointerFault::injectionUnsupported)};
}

Injector& systemInjector() {
  static LinuxInjector injector;
  return injector;
}

std::unique_ptr<Injector> newSystemInjector() { return std::make_unique<LinuxInjector>(); }

}  // namespace nudge
