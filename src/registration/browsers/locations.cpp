/*
 * Splits a browser's own Linux folder into a base and a path below it, from the variables alone:
 * HOME for the Firefox family, otherwise an absolute XDG_CONFIG_HOME, or else .config under HOME.
 */
#include "registration/browsers/locations.hpp"

namespace nudge::registration {

std::expected<LinuxUserFolder, std::string> linuxUserFolder(Browser browser, const Environment& environment) {
  const auto absolute = [](std::string_view path) { return path.starts_with('/'); };
  // Required even where XDG_CONFIG_HOME would end up as the base.
  if (!absolute(environment.home))
    return std::unexpected(std::string("HOME is ") + (environment.home.empty() ? "not set" : "not an absolute path") +
                           ": set it to your home folder");
  const BrowserFacts& browserFacts = facts(browser);
  const std::string own(browserFacts.userFolder);
  if (browserFacts.family == Family::firefox) return LinuxUserFolder{environment.home, own};
  if (absolute(environment.configHome)) return LinuxUserFolder{environment.configHome, own};
  return LinuxUserFolder{environment.home, ".config/" + own};
}

}  // namespace nudge::registration
