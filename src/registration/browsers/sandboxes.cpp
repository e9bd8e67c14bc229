/*
 * Finds a browser's snap and Flatpak installs by testing whether their folders exist, and words
 * for each what its sandbox means for starting the host. sandboxedInstalls takes the names and the
 * snap's route from the browser's facts, builds the candidate paths and picks the advice function.
 * It lists the snap before any Flatpak and gives an empty list when no folder is found.
 */
#include "registration/browsers/sandboxes.hpp"

#include <filesystem>
#include <system_error>

#include "registration/system/paths.hpp"

namespace nudge::registration {

namespace {

// The overload taking an error code does not throw on a failed lookup: a path that is missing or
// cannot be examined counts as no folder.
bool isFolder(const std::string& path) {
  std::error_code code;
  return std::filesystem::is_directory(pathFromUtf8(path), code);
}

// The WebExtensions portal that Ubuntu adds to xdg-desktop-portal
// (src/web-extensions.c) reads Firefox's per-user and system folders, starts
// the host outside the snap, and asks the user once.
std::string portalAdvice(const BrowserFacts& row, const std::string& where) {
  // The row supplies just the name; the folders and the portal's question are fixed text about
  // Firefox, so another browser given the portal route would need its own.
  return "the snap of " + std::string(row.name) + " (" + where +
         ") starts hosts through the WebExtensions portal (Ubuntu's xdg-desktop-portal), which reads "
         "~/.mozilla/native-messaging-hosts, /usr/lib/mozilla/native-messaging-hosts and "
         "/usr/lib64/mozilla/native-messaging-hosts and asks once \"Allow Firefox to start WebExtension "
         "backend?\": the registration above works there once that is answered Allow (check cannot see the "
         "portal or the answer)";
}

// A confined Chromium-family snap starts hosts inside its confinement and
// has no portal for native messaging (the portal's only client is Firefox).
std::string confinedAdvice(const BrowserFacts& row, const std::string& where) {
  return "the snap of " + std::string(row.name) + " (" + where +
         ") cannot start the host: it starts hosts inside its confinement, where the host outside the snap is "
         "not reachable, and it has no portal for native messaging; use the distribution's or the vendor's "
         "package of " +
         std::string(row.name);
}

std::string flatpakAdvice(const BrowserFacts& row, const std::string& where, const std::string& home) {
  std::string advice = "the Flatpak " + std::string(row.flatpak) + " (" + where +
                       ") cannot start the host: it reads manifests inside its own " + joined(home, ".var/app/") +
                       std::string(row.flatpak) +
                       " and starts hosts inside its sandbox, where the host outside is not visible; a wrapper "
                       "calling flatpak-spawn --host would need --talk-name=org.freedesktop.Flatpak, a full sandbox "
                       "escape, which nudge-register does not set up";
  if (row.family == Family::firefox)
    advice +=
        "; xdg-native-messaging-proxy on the host can start it for Firefox 157 and later, with a preference and "
        "--talk-name=org.freedesktop.NativeMessagingProxy (docs/registration.md), which check cannot see";
  return advice;
}

}  // namespace

std::vector<SandboxedInstall> sandboxedInstalls(Browser browser, const Environment& environment) {
  const BrowserFacts& row = facts(browser);
  std::vector<SandboxedInstall> found;
  if (!row.snap.empty()) {
    // /snap is tried first, so it is the path reported when both folders exist.
    for (const std::string& where : {joined("/snap", row.snap), joined("/var/lib/snapd/snap", row.snap)}) {
      if (!isFolder(where)) continue;
      // One flag fills the entry's field and picks its advice, so the two cannot disagree.
      const bool portal = row.snapRoute == SnapRoute::portal;
      found.push_back({where, portal, portal ? portalAdvice(row, where) : confinedAdvice(row, where)});
      break;  // one snap, whichever folder snapd mounts it in
    }
  }
  if (!row.flatpak.empty()) {
    std::vector<std::string> roots{"/var/lib/flatpak"};
    const std::string& data = environment.dataHome;
    // An empty or relative data folder falls back to the home folder: with home "/home/u" the root
    // is /home/u/.local/share/flatpak. If home is not absolute either, just the system-wide root
    // is searched.
    if (data.starts_with('/'))
      roots.push_back(joined(data, "flatpak"));
    else if (environment.home.starts_with('/'))
      roots.push_back(joined(environment.home, ".local/share/flatpak"));
    // Unlike the snap loop this one goes on after a match, because a system-wide and a per-user
    // install can exist side by side and each gets its own entry.
    for (const std::string& root : roots) {
      const std::string where = joined(joined(root, "app"), row.flatpak);
      if (isFolder(where)) found.push_back({where, false, flatpakAdvice(row, where, environment.home)});
    }
  }
  return found;
}

}  // namespace nudge::registration
