#include <cstdlib>

#include "spawn.hpp"

namespace nudge::protocol {

std::string acceptedMoveFault() { return ""; }

std::filesystem::path hostProgram() {
  if (const wchar_t* chosen = _wgetenv(L"NUDGE_HOST_PROGRAM"); chosen && *chosen) return chosen;
  return support::besideThisProgram("nudge-host");
}

std::vector<support::EnvironmentChange> hostEnvironment() { return {}; }

}  // namespace nudge::protocol
