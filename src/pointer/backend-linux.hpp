#pragma once

// One way of moving the pointer on Linux, as the Linux injector tries them
// (pointer/injector-linux.hpp): uinput, the RemoteDesktop portal, the
// wlroots virtual pointer and XTEST each have this shape.

#include <cstdint>

#include "base/error.hpp"
#include "pointer/injector.hpp"

namespace nudge {

class PointerBackend {
 public:
  virtual ~PointerBackend() = default;

  // Makes the backend ready to move the pointer, unless it is: loads its
  // libraries, connects, makes its device. Asks nothing of the user. A fault
  // says why this machine does not offer it now.
  virtual Error open() = 0;

  // One relative motion, opening first when the backend is not open (a lost
  // connection is made again here); count 1 when the system took it.
  virtual Injection inject(std::int32_t dx, std::int32_t dy) = 0;

  // The fault of open() or inject() as the answer that lists every backend
  // tried puts it: its text, unless the backend says it more briefly.
  virtual void appendBrief(const Error& fault, ErrorText& text) const { text.append(describe(fault).view()); }
};

}  // namespace nudge
