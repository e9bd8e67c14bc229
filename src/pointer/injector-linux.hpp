#pragma once

// The Linux injector: on the first accepted move it walks backendOrder and
// takes the first backend that applies to the session, opens and reaches the
// desktop's pointer. Nothing is kept from a move that found no backend: the
// next move walks the table again. Each move has one deadline
// (backendAnswerMilliseconds), which every backend it tries waits inside; a
// move whose time is up tries no further backend. The one exception to
// looking again is a machine where only
// uinput applies (no Wayland session, DISPLAY not set) and /dev/uinput does
// not open: it is told once, and every later move gets the same answer
// without looking again, so that refusing costs what answering does.

#include <array>
#include <cstdint>
#include <memory>

#include "pointer/backend-linux.hpp"
#include "pointer/injector.hpp"

namespace nudge {

// The Linux backends, as backendOrder and the injector's slots name them.
enum class LinuxBackend : std::uint8_t { uinput, portal, virtualPointer, xtest };
inline constexpr std::size_t linuxBackendCount = 4;

// When a backend is tried.
enum class TriedWhen : std::uint8_t {
  always,
  // WAYLAND_DISPLAY set, or XDG_SESSION_TYPE "wayland".
  inWaylandSession,
  // DISPLAY set and not empty.
  displayNamed,
};

// How long a backend that the walk reached is kept for later moves, which
// then go to it alone and get its failures as their answers.
enum class KeptWhen : std::uint8_t {
  // Once open() succeeded: its later failures are its own to mend (a lost
  // connection is made again by its next inject()).
  opened,
  // Once a move went through: a failing first move goes on down the table.
  moved,
};

struct BackendRow {
  LinuxBackend backend;
  TriedWhen tried;
  KeptWhen kept;
};

// The order of the walk.
//  - uinput reaches X11 and Wayland desktops alike, with no dialog.
//  - The virtual pointer, where the compositor offers
//    zwlr_virtual_pointer_manager_v1 to this client (wlroots desktops: Sway,
//    labwc and their kin; GNOME and KDE offer none). Asking the compositor
//    costs a round trip; asking the session bus first would start
//    xdg-desktop-portal and every backend its configuration names only to
//    learn that none offers RemoteDesktop (a tenth of a second or more).
//  - The portal is taken only where the session bus has one that offers a
//    pointer (open() asks without a dialog; the desktop's consent dialog
//    comes with the first move).
//  - XTEST on the X11 display DISPLAY names; Xwayland is refused, as its
//    XTEST moves only Xwayland's own idea of the pointer.
inline constexpr BackendRow backendOrder[] = {
    {LinuxBackend::uinput, TriedWhen::always, KeptWhen::opened},
    {LinuxBackend::virtualPointer, TriedWhen::inWaylandSession, KeptWhen::opened},
    {LinuxBackend::portal, TriedWhen::inWaylandSession, KeptWhen::opened},
    {LinuxBackend::xtest, TriedWhen::displayNamed, KeptWhen::moved},
};

// The backends in the order of LinuxBackend.
using LinuxBackends = std::array<std::unique_ptr<PointerBackend>, linuxBackendCount>;

class LinuxInjector final : public Injector {
 public:
  // The system's backends.
  LinuxInjector();
  // Backends of the caller's own, for tests.
  explicit LinuxInjector(LinuxBackends backends);
  ~LinuxInjector() override;

  Injection inject(std::int32_t dx, std::int32_t dy) override;

  // none: not chosen yet; absent: the machine offers nothing.
  enum class Backend : std::uint8_t { none, uinput, portal, virtualPointer, xtest, absent };
  [[nodiscard]] Backend backend() const { return backend_; }

 private:
  // The answer of a move that found no backend, from the faults of the
  // backends tried, in the table's order.
  Injection answerWithout(const Error (&faults)[linuxBackendCount], const bool (&tried)[linuxBackendCount]);

  LinuxBackends backends_;
  Backend backend_ = Backend::none;
  Error absence_;  // the answer while backend_ is absent
};

// Whether the environment names a Wayland session.
bool waylandSession();

}  // namespace nudge
