#include "pointer/faults.hpp"

#include "base/system-error.hpp"

namespace nudge {
namespace {

constexpr auto pointerTexts = textsByCode<PointerFault>({
    {PointerFault::downwardMove, "downward vertical movement is blocked"},
    {PointerFault::upwardTooFar, {}},      // "upward vertical movement exceeds N counts"
    {PointerFault::horizontalTooFar, {}},  // "horizontal movement exceeds N counts"
    {PointerFault::injectionUnsupported, "pointer injection is not supported on this system"},
    {PointerFault::eventNotInserted, "SendInput did not insert the event"},
    {PointerFault::noBackend, {}},          // "pointer injection needs write access to /dev/uinput (...) or ..."
    {PointerFault::noSessionBackend, {}},   // the detail, as are those without a fixed text below
    {PointerFault::uinputUnavailable, {}},  // the system's text
    {PointerFault::uinputNotCreated, {}},
    {PointerFault::uinputWriteFailed, {}},
    {PointerFault::portalUnavailable, {}},
    {PointerFault::portalFailed, {}},
    {PointerFault::portalUnanswered, {}},
    {PointerFault::portalDeclined, "the desktop declined remote pointer control"},
    {PointerFault::portalWithoutPointer, "the desktop granted remote control without the pointer"},
    {PointerFault::portalClosed, "the desktop closed the remote pointer session; the next move opens a new one"},
    {PointerFault::portalBusLost, {}},
    {PointerFault::compositorUnavailable, {}},
    {PointerFault::compositorLost, {}},
    {PointerFault::compositorUnanswered, {}},
    {PointerFault::displayUnavailable, {}},
    {PointerFault::displayIsXwayland, {}},
    {PointerFault::displayLost, {}},
    {PointerFault::displayUnanswered, {}},
    {PointerFault::motionRefused, {}},
});

void composePointerFault(const Error& fault, ErrorText& text) {
  const auto systemCode = static_cast<std::uint32_t>(fault.number());
  switch (static_cast<PointerFault>(fault.code().value())) {
    case PointerFault::upwardTooFar:
      text.append("upward vertical movement exceeds ").appendDecimal(fault.number()).append(" counts");
      break;
    case PointerFault::horizontalTooFar:
      text.append("horizontal movement exceeds ").appendDecimal(fault.number()).append(" counts");
      break;
    case PointerFault::noBackend:
      text.append("pointer injection needs write access to /dev/uinput (");
      appendSystemText(systemCode, text);
      text.append(") or an X11 display (DISPLAY is not set)");
      break;
    case PointerFault::uinputUnavailable:
      appendSystemText(systemCode, text);
      break;
    case PointerFault::noSessionBackend:
    case PointerFault::uinputNotCreated:
    case PointerFault::uinputWriteFailed:
    case PointerFault::portalUnavailable:
    case PointerFault::portalFailed:
    case PointerFault::portalUnanswered:
    case PointerFault::portalBusLost:
    case PointerFault::compositorUnavailable:
    case PointerFault::compositorLost:
    case PointerFault::compositorUnanswered:
    case PointerFault::displayUnavailable:
    case PointerFault::displayIsXwayland:
    case PointerFault::displayLost:
    case PointerFault::displayUnanswered:
    case PointerFault::motionRefused:
      text.append(fault.detail());
      break;
    case PointerFault::downwardMove:  // fixed texts
    case PointerFault::injectionUnsupported:
    case PointerFault::eventNotInserted:
    case PointerFault::portalDeclined:
    case PointerFault::portalWithoutPointer:
    case PointerFault::portalClosed:
      break;
  }
}

constexpr FaultList pointerFaults{pointerTexts, composePointerFault};

}  // namespace

const FaultList& faultList(PointerFault) { return pointerFaults; }

Error backendFault(PointerFault code, std::string_view text) { return Error(code).withDetail(text); }

}  // namespace nudge
