#pragma once

// Snaps and Flatpaks of the known browsers, found where snapd and Flatpak
// install them, and what each means for a host outside the sandbox
// (docs/registration.md, "Sandboxed browsers").

#include <string>
#include <vector>

#include "registration/browsers/browser.hpp"
#include "registration/browsers/places.hpp"

namespace nudge::registration {

struct SandboxedInstall {
  std::string where;  // the folder it is installed in
  // Whether it can start a host outside its sandbox at all: only a snap
  // that reaches hosts through the WebExtensions portal can.
  bool startsHost;
  std::string advice;  // what applies, and what a user can do
};

// The browser's snap (/snap/NAME, /var/lib/snapd/snap/NAME) and Flatpak
// (/var/lib/flatpak/app/ID, and the user's installation under
// $XDG_DATA_HOME or ~/.local/share) that are installed.
std::vector<SandboxedInstall> sandboxedInstalls(Browser browser, const Environment& environment);

}  // namespace nudge::registration
