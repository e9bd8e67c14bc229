#pragma once

// The Linux folders each browser reads, made whole from the variables that
// place them: the same text on every platform, since the Linux layout of a
// package is described on Windows too. The order is the browser's.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "registration/browsers/browser.hpp"

namespace nudge::registration {

// The variables that place per-user folders, in UTF-8; empty when unset.
struct Environment {
  std::string home;              // HOME (on Windows: USERPROFILE)
  std::string configHome;        // XDG_CONFIG_HOME
  std::string localAppData;      // LOCALAPPDATA
  std::string chromeConfigHome;  // CHROME_CONFIG_HOME
  std::string dataHome;          // XDG_DATA_HOME
};

struct LinuxFolder {
  std::string folder;  // the manifests' folder, absolute
  // Per-user: the browser's own folder around it, which uninstall leaves
  // alone (it removes the folders below it that it empties); empty for a
  // system folder.
  std::string keep;
  const LinuxPlace* place;  // the table's entry: per user or not, the builds that read it, verified or not
};

// Every folder the browser reads, in its order. userDataDir: the absolute
// folder of a browser started with --user-data-dir, which takes the place of
// the per-user folder of a browser that follows it. An error says which
// variable cannot place a folder and what to set.
std::expected<std::vector<LinuxFolder>, std::string> linuxFolders(Browser browser, const Environment& environment,
                                                                  const std::optional<std::string>& userDataDir);

// The folder install writes: the first per-user one.
const LinuxFolder& writtenFolder(const std::vector<LinuxFolder>& folders);
// The folder a package for the builds of libDir installs: the first system
// one they read.
std::string_view packagedFolder(Browser browser, LibDir libDir);

// path / name with one slash between them.
std::string joined(std::string_view path, std::string_view name);

}  // namespace nudge::registration
