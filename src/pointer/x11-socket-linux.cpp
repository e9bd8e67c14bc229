#include "pointer/x11-socket-linux.hpp"

#include <X11/Xauth.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "pointer/socket-linux.hpp"

namespace nudge {
namespace {

constexpr std::string_view unixSocketPrefix = "/tmp/.X11-unix/X";
constexpr const char* cookieName = "MIT-MAGIC-COOKIE-1";
// Xauthority's address families, as X11's Xauth.h and XCB number them.
constexpr unsigned short familyInternet = 0;
constexpr unsigned short familyInternet6 = 6;
constexpr unsigned short familyLocal = 256;
constexpr std::size_t hostNameBytes = 256;

}  // namespace

int connectX11Within(std::string_view host, int number, const Deadline& deadline, int& fd) {
  const auto port = static_cast<std::uint16_t>(x11TcpPort + number);
  if (!host.empty() && host != "unix") return connectTcpWithin(std::string(host).c_str(), port, deadline, fd);
  const std::string path = std::string(unixSocketPrefix) + std::to_string(number);
  int error = 0;
  for (const bool abstract : {true, false}) {
    const UnixAddress address = unixAddress(path, abstract);
    error = address.error;
    if (error == 0)
      error = connectWithin(reinterpret_cast<const sockaddr*>(&address.address), address.size, deadline, fd);
    if (error == 0 || error == ETIMEDOUT) return error;
  }
  if (host.empty()) error = connectTcpWithin("localhost", port, deadline, fd);
  return error;
}

xcb_auth_info_t* X11Cookie::find(int fd, int number) {
  decltype(&XauGetBestAuthByAddr) best = nullptr;
  decltype(&XauDisposeAuth) dispose = nullptr;
  const LibrarySymbol symbols[] = {{"XauGetBestAuthByAddr", best}, {"XauDisposeAuth", dispose}};
  if (library_.load(symbols)) return nullptr;

  sockaddr_storage peer{};
  socklen_t size = sizeof peer;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0) peer.ss_family = AF_UNIX;
  unsigned short family = familyLocal;
  const char* address = nullptr;
  std::size_t length = 0;
  if (peer.ss_family == AF_INET6) {
    const auto& six = reinterpret_cast<const sockaddr_in6&>(peer).sin6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&six)) {
      address = reinterpret_cast<const char*>(&six) + 12;
      length = 4;
      if (std::memcmp(address, "\x7f\0\0\x01", 4) != 0) family = familyInternet;
    } else if (!IN6_IS_ADDR_LOOPBACK(&six)) {
      address = reinterpret_cast<const char*>(&six);
      length = sizeof six;
      family = familyInternet6;
    }
  } else if (peer.ss_family == AF_INET) {
    const auto& four = reinterpret_cast<const sockaddr_in&>(peer).sin_addr;
    if (four.s_addr != htonl(INADDR_LOOPBACK)) {
      address = reinterpret_cast<const char*>(&four);
      length = sizeof four;
      family = familyInternet;
    }
  }
  char host[hostNameBytes] = {};
  if (family == familyLocal) {
    if (::gethostname(host, sizeof host - 1) != 0) return nullptr;
    address = host;
    length = std::strlen(host);
  }
  const std::string display = std::to_string(number);
  char* names[] = {const_cast<char*>(cookieName)};
  int nameLengths[] = {static_cast<int>(std::strlen(cookieName))};
  Xauth* entry = best(family, static_cast<unsigned short>(length), address, static_cast<unsigned short>(display.size()),
                      display.c_str(), 1, names, nameLengths);
  if (!entry) return nullptr;
  name_.assign(entry->name, entry->name_length);
  data_.assign(entry->data, entry->data_length);
  dispose(entry);
  info_.namelen = static_cast<int>(name_.size());
  info_.name = name_.data();
  info_.datalen = static_cast<int>(data_.size());
  info_.data = data_.data();
  return &info_;
}

}  // namespace nudge
