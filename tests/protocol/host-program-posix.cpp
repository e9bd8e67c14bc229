#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "spawn.hpp"

namespace nudge::protocol {

std::string acceptedMoveFault() {
  const int node = ::open("/dev/uinput", O_WRONLY | O_CLOEXEC);
  if (node >= 0) {
    ::close(node);
    return "";
  }
  return std::string("pointer injection needs write access to /dev/uinput (") + std::strerror(errno) +
         ") or an X11 display (DISPLAY is not set)";
}

std::filesystem::path hostProgram() {
  if (const char* chosen = std::getenv("NUDGE_HOST_PROGRAM"); chosen && *chosen) return chosen;
  return support::besideThisProgram("nudge-host");
}

// Nor the pointer of a desktop the tests run on, X11 or Wayland.
std::vector<support::EnvironmentChange> hostEnvironment() {
  return {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}, {"XDG_SESSION_TYPE", std::nullopt}};
}

}  // namespace nudge::protocol
