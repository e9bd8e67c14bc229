#pragma once

// One way of moving the pointer on Linux, as the Linux injector tries them
// (pointer/injector-linux.hpp): uinput, the RemoteDesktop portal, the
// wlroots virtual pointer and XTEST each have this shape.

#include <cstdint>

#include "base/error.hpp"
#include "pointer/clock-linux.hpp"
#include "pointer/injector.hpp"

namespace nudge {

// How long one move waits for the backends it tries: every connect,
// handshake, call and round trip of the move together. The move that opens
// the portal's session waits longer, for the user (portalConsentMilliseconds,
// counted again after a wait for another host's user on the restore token's
// lock).
inline constexpr std::int64_t backendAnswerMilliseconds = 10'000;

class PointerBackend {
 public:
  virtual ~PointerBackend() = default;

  // Makes the backend ready to move the pointer, unless it is: loads its
  // libraries, connects, makes its device. Asks nothing of the user. A fault
  // says why this machine does not offer it now; a peer that has not
  // answered by the deadline is such a fault, naming what did not answer.
  virtual Error open(const Deadline& deadline) = 0;

  // One relative motion, opening first when the backend is not open (a lost
  // connection is made again here); count 1 when the system took it. Every
  // wait ends by the deadline.
  virtual Injection inject(std::int32_t dx, std::int32_t dy, const Deadline& deadline) = 0;

  // The fault of open() or inject() as the answer that lists every backend
  // tried puts it: its text, unless the backend says it more briefly.
  virtual void appendBrief(const Error& fault, ErrorText& text) const { text.append(describe(fault).view()); }
};

}  // namespace nudge
