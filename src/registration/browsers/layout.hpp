#pragma once

// What an installation of the host consists of, for a platform and a scope,
// without writing anything: every manifest with its path and exact text and,
// on Windows, every registry key that names one. The packaging tools build
// their packages from it, so that they keep no browser knowledge of their own.

#include <expected>
#include <string>
#include <vector>

#include "registration/browsers/browser.hpp"
#include "registration/browsers/locations.hpp"
#include "registration/command/options.hpp"

namespace nudge::registration {

// The host program that a package's Windows manifests name, in their own
// folder: browsers read a relative "path" against the manifest's folder there.
inline constexpr std::string_view packagedWindowsHost = "nudge-host.exe";

struct LayoutManifest {
  // Linux: absolute. Windows: relative to the folder the package puts the
  // host in, beside which its manifests are.
  std::string path;
  std::vector<Browser> browsers;  // the browsers that read it, in table order
  std::string text;
};

struct LayoutKey {
  std::string key;  // with its root: HKEY_CURRENT_USER\... or HKEY_LOCAL_MACHINE\...
  std::vector<Browser> browsers;
  std::string manifest;  // the path of the manifest its default value names
};

struct Layout {
  std::vector<LayoutManifest> manifests;
  std::vector<LayoutKey> keys;
};

// options: a layout command line as parseArguments gives it.
// environment: places the per-user Linux folders.
std::expected<Layout, std::string> planLayout(const Options& options, const Environment& environment);

// One JSON object a line: {"manifest":PATH,"browsers":[NAME...],"text":TEXT}
// for each manifest, then {"key":KEY,"browsers":[NAME...],"manifest":PATH}
// for each registry key.
std::string layoutLines(const Layout& layout);

}  // namespace nudge::registration
