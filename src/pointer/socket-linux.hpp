#pragma once

// Stream sockets that the Linux backends connect themselves, within the
// move's deadline, before the library that speaks on them (libwayland-client,
// XCB) takes them over: connect(2) itself has no bound, and a full backlog
// of a Unix socket would hold it for as long as nobody accepts.

#include <sys/socket.h>
#include <sys/un.h>

#include <cstdint>
#include <string_view>

#include "pointer/clock-linux.hpp"

namespace nudge {

// How often a connection to a Unix socket whose backlog is full is tried
// again: the kernel answers such a non-blocking connect at once, and gives
// no sign when room is made.
inline constexpr std::int64_t socketRetryMilliseconds = 10;

// A Unix socket's address: a path, or, with abstract, a name in the
// abstract namespace (no file; the kernel's "\0" prefix is added here). A
// name longer than sun_path holds gives ENAMETOOLONG.
struct UnixAddress {
  sockaddr_un address{};
  socklen_t size = 0;
  int error = 0;
};
UnixAddress unixAddress(std::string_view path, bool abstract = false);

// Connects a new close-on-exec, non-blocking stream socket of the address's
// family to it. The answer is 0 with the socket in fd, or the errno of the
// failure, ETIMEDOUT when the deadline passed first (nothing left open).
int connectWithin(const sockaddr* address, socklen_t size, const Deadline& deadline, int& fd);

// Connects to a TCP port of a host named by name or number, trying each of
// its addresses in turn, all within the deadline: the name is looked up
// with glibc's asynchronous lookup, waited for at most what is left. The
// answer is as connectWithin's; EAI errors of the lookup become EHOSTUNREACH.
int connectTcpWithin(const char* host, std::uint16_t port, const Deadline& deadline, int& fd);

}  // namespace nudge
