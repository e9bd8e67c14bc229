#include "pointer/socket-linux.hpp"

#include <netdb.h>
#include <poll.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/system-calls-posix.hpp"

namespace nudge {

UnixAddress unixAddress(std::string_view path, bool abstract) {
  UnixAddress made;
  made.address.sun_family = AF_UNIX;
  const std::size_t offset = abstract ? 1 : 0;  // abstract names start with a NUL
  // A path ends with a NUL; an abstract name starts with one.
  const std::size_t room = sizeof made.address.sun_path - 1;
  if (path.size() > room) {
    made.error = ENAMETOOLONG;
    return made;
  }
  std::memcpy(made.address.sun_path + offset, path.data(), path.size());
  made.size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
  return made;
}

int connectWithin(const sockaddr* address, socklen_t size, const Deadline& deadline, int& fd) {
  const SystemCalls& calls = systemCalls();
  fd = calls.socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return errno;
  int error = 0;
  for (;;) {
    if (calls.connect(fd, address, size) == 0) return 0;
    error = errno;
    if (error == EINTR) continue;
    const std::int64_t left = deadline.left();
    if (error == EAGAIN && left > 0) {
      // A Unix socket whose backlog is full: look again shortly.
      calls.poll(nullptr, 0, static_cast<int>(left < socketRetryMilliseconds ? left : socketRetryMilliseconds));
      continue;
    }
    if ((error == EINPROGRESS || error == EALREADY) && left > 0) {
      // A TCP connection on its way: wait until it is made or refused.
      pollfd socket{fd, POLLOUT, 0};
      const int ready = calls.poll(&socket, 1, static_cast<int>(left));
      if (ready < 0 && errno == EINTR) continue;
      if (ready > 0) {
        socklen_t length = sizeof error;
        if (calls.getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
        if (error == 0) return 0;
        break;
      }
      if (ready < 0) {
        error = errno;
        break;
      }
    }
    if (error == EAGAIN || error == EINPROGRESS || error == EALREADY) error = ETIMEDOUT;
    break;
  }
  calls.close(fd);
  fd = -1;
  return error;
}

int connectTcpWithin(const char* host, std::uint16_t port, const Deadline& deadline, int& fd) {
  // The lookup's state lives on the heap: a lookup that cannot be cancelled
  // once the deadline has passed still writes to it when it ends, so it is
  // then left to its thread.
  struct Lookup {
    addrinfo hints{};
    gaicb request{};
    char port[8] = {};
  };
  auto* lookup = new Lookup;
  lookup->hints.ai_family = AF_UNSPEC;
  lookup->hints.ai_socktype = SOCK_STREAM;
  lookup->hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
  std::snprintf(lookup->port, sizeof lookup->port, "%u", static_cast<unsigned>(port));
  lookup->request.ar_name = host;
  lookup->request.ar_service = lookup->port;
  lookup->request.ar_request = &lookup->hints;
  gaicb* requests[] = {&lookup->request};
  if (::getaddrinfo_a(GAI_NOWAIT, requests, 1, nullptr) != 0) {
    delete lookup;
    return EHOSTUNREACH;
  }
  int status = EAI_INPROGRESS;
  while ((status = ::gai_error(&lookup->request)) == EAI_INPROGRESS) {
    const std::int64_t left = deadline.left();
    if (left == 0) break;
    const timespec wait{static_cast<time_t>(left / millisecondsPerSecond),
                        static_cast<long>(left % millisecondsPerSecond * nanosecondsPerMillisecond)};
    const gaicb* waiting[] = {&lookup->request};
    ::gai_suspend(waiting, 1, &wait);
  }
  if (status == EAI_INPROGRESS) {
    const int cancelled = ::gai_cancel(&lookup->request);
    if (cancelled == EAI_ALLDONE && ::gai_error(&lookup->request) == 0) ::freeaddrinfo(lookup->request.ar_result);
    if (cancelled != EAI_NOTCANCELED) delete lookup;
    return ETIMEDOUT;
  }
  int error = EHOSTUNREACH;
  if (status == 0) {
    for (const addrinfo* address = lookup->request.ar_result; address; address = address->ai_next) {
      error = connectWithin(address->ai_addr, address->ai_addrlen, deadline, fd);
      if (error == 0 || error == ETIMEDOUT) break;
    }
    ::freeaddrinfo(lookup->request.ar_result);
  }
  delete lookup;
  return error;
}

}  // namespace nudge
