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
    {PointerFault::loadUser32Failed, {}},     // "load user32.dll: " and the system's text
    {PointerFault::findSendInputFailed, {}},  // "find SendInput in user32.dll: " and the system's text
    {PointerFault::noBackend, {}},            // "pointer injection needs write access to /dev/uinput (...) or ..."
    {PointerFault::injectionFailed, {}},      // the detail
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
    case PointerFault::loadUser32Failed:
      text.append("load user32.dll: ");
      appendSystemText(systemCode, text);
      break;
    case PointerFault::findSendInputFailed:
      text.append("find SendInput in user32.dll: ");
      appendSystemText(systemCode, text);
      break;
    case PointerFault::noBackend:
      text.append("pointer injection needs write access to /dev/uinput (");
      appendSystemText(systemCode, text);
      text.append(") or an X11 display (DISPLAY is not set)");
      break;
    case PointerFault::injectionFailed:
      text.append(fault.detail());
      break;
    case PointerFault::downwardMove:  // fixed texts
    case PointerFault::injectionUnsupported:
    case PointerFault::eventNotInserted:
      break;
  }
}

constexpr FaultList pointerFaults{pointerTexts, composePointerFault};

}  // namespace

const FaultList& faultList(PointerFault) { return pointerFaults; }

Error injectionFailed(std::string_view text) { return Error(PointerFault::injectionFailed).withDetail(text); }

}  // namespace nudge
