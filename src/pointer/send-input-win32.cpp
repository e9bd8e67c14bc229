// One relative, non-coalesced mouse movement handed to SendInput.

#include "pointer/send-input-win32.hpp"

#include <cstring>

#include "pointer/faults.hpp"

namespace nudge {

Injection sendRelativeMove(SendInputProcedure send, std::int32_t dx, std::int32_t dy) {
  // Zeroed as a whole, alignment gaps included: the system gets no stray bytes.
  input record;
  std::memset(&record, 0, sizeof record);
  record.Type = inputMouse;
  record.Mouse.DX = dx;
  record.Mouse.DY = dy;
  record.Mouse.Flags = mouseEventMove | mouseEventNoCoalesce;

  SetLastError(0);
  const UINT inserted = send(1, &record, sizeof record);
  const DWORD code = GetLastError();
  if (inserted == 1) return {1, {}};
  if (code != 0) return {inserted, Error::system(code)};
  return {inserted, Error(PointerFault::eventNotInserted)};
}

}  // namespace nudge
