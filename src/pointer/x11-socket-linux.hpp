#pragma once

// The socket of an X11 display, found as XCB finds it and connected within
// the move's deadline, for xcb_connect_to_fd; and the user's cookie for it
// from the Xauthority file, which libXau.so.6 (XCB's own dependency, loaded
// by name) reads, as XCB would have done.

#include <xcb/xcb.h>

#include <string>
#include <string_view>

#include "base/library.hpp"
#include "pointer/clock-linux.hpp"

namespace nudge {

inline constexpr const char* xauLibrary = "libXau.so.6";
// The first TCP port of X11 displays: display N listens on 6000 + N.
inline constexpr int x11TcpPort = 6000;

// Connects to display `number` of `host`: with no host (or "unix"), the
// abstract socket @/tmp/.X11-unix/X<number>, then the file of that name,
// then, with no host, TCP on localhost; with a host, TCP on it. The answer is
// as connectWithin's (pointer/socket-linux.hpp).
int connectX11Within(std::string_view host, int number, const Deadline& deadline, int& fd);

// The MIT-MAGIC-COOKIE-1 of the connected socket's display in the user's
// Xauthority file, as XCB chooses it: by the peer's address, or by this
// host's name for a local connection. Empty when there is none, or no libXau:
// the connection is then made without one, as XCB does.
class X11Cookie {
 public:
  X11Cookie() = default;
  X11Cookie(const X11Cookie&) = delete;
  X11Cookie& operator=(const X11Cookie&) = delete;

  // The cookie for `fd`, connected to display `number`; null when none.
  xcb_auth_info_t* find(int fd, int number);

 private:
  SystemLibrary library_{xauLibrary};
  std::string name_;
  std::string data_;
  xcb_auth_info_t info_{};
};

}  // namespace nudge
