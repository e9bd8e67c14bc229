/*
 * Turns a browser's table of Linux places into whole paths, using only the variables passed in and
 * never the disk. linuxFolders keeps the table's order and fails as a whole if a variable cannot
 * place an entry; writtenFolder then picks from its result. Each LinuxFolder points at its table
 * entry instead of copying it.
 */
#include "registration/browsers/places.hpp"

#include <algorithm>

namespace nudge::registration {

namespace {

// A plain text test, because std::filesystem on Windows does not count "/home/u" as absolute.
bool isAbsolute(std::string_view path) { return path.starts_with('/'); }

std::unexpected<std::string> unusable(std::string_view variable, const std::string& value, std::string_view help) {
  return std::unexpected(std::string(variable) + " is " + (value.empty() ? "not set" : "not an absolute path") + ": " +
                         std::string(help));
}

}  // namespace

std::string joined(std::string_view path, std::string_view name) {
  std::string whole(path);
  if (!whole.ends_with('/')) whole += '/';
  return whole + std::string(name);
}

std::expected<std::vector<LinuxFolder>, std::string> linuxFolders(Browser browser, const Environment& environment,
                                                                  const std::optional<std::string>& userDataDir) {
  const BrowserFacts& row = facts(browser);
  // A folder given for a browser that does not follow it is ignored without an error, and HOME is
  // still required.
  const bool profile = userDataDir && row.followsUserDataDir;
  if (!profile && !isAbsolute(environment.home))
    return unusable("HOME", environment.home, "set it to your home folder");
  std::vector<LinuxFolder> folders;
  for (const LinuxPlace& place : row.linux) {
    if (place.base == Base::system) {
      folders.push_back({std::string(place.folder), {}, &place});
      continue;
    }
    if (profile && place.base == Base::chromeConfig) {
      folders.push_back({joined(*userDataDir, userDataHostsFolder), *userDataDir, &place});
      continue;
    }
    std::string base = environment.home;
    // CHROME_CONFIG_HOME outranks XDG_CONFIG_HOME; when empty, the entry falls through to the
    // branch below. With HOME "/home/u" and XDG_CONFIG_HOME "cfg", that branch gives
    // "/home/u/.config".
    if (place.base == Base::chromeConfig && !environment.chromeConfigHome.empty()) {
      // The browser reads a relative one against its own current folder,
      // which cannot be known here.
      if (!isAbsolute(environment.chromeConfigHome))
        return unusable(
            "CHROME_CONFIG_HOME", environment.chromeConfigHome,
            std::string(row.name) + " reads it against its own current folder: set it to a full path, or unset it");
      base = environment.chromeConfigHome;
    } else if (place.base != Base::home) {
      // As the XDG rules say, a relative XDG_CONFIG_HOME is ignored.
      base = isAbsolute(environment.configHome) ? environment.configHome : joined(environment.home, ".config");
    }
    const std::string folder = joined(base, place.folder);
    // keep is the folder without its last part: "/home/u/.config/x/hosts" keeps
    // "/home/u/.config/x".
    folders.push_back({folder, folder.substr(0, folder.rfind('/')), &place});
  }
  return folders;
}

// The list must hold a per-user folder, since the search result is dereferenced unchecked. The
// reference points into folders and is valid only as long as that vector.
const LinuxFolder& writtenFolder(const std::vector<LinuxFolder>& folders) {
  return *std::ranges::find_if(folders, [](const LinuxFolder& folder) { return isPerUser(*folder.place); });
}

std::string_view packagedFolder(Browser browser, LibDir libDir) { return packagedFolder(facts(browser), libDir); }

}  // namespace nudge::registration
