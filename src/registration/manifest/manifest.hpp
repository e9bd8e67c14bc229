#pragma once

// Native-messaging manifests: the text nudge-register writes, and the review
// of a manifest found on disk against the rules its browser applies.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "registration/browsers/browser.hpp"

namespace nudge::registration {

// Every manifest nudge-register writes carries this description; uninstall
// removes only manifests that carry it. A package's manifests name its
// product instead (see layout).
inline constexpr std::string_view defaultProduct = "nudge";
inline constexpr std::string_view manifestPurpose = "moves the pointer by small relative steps";
std::string manifestDescription(std::string_view product = defaultProduct);

// The manifest of the host for a browser. hostPath is in UTF-8: absolute,
// or relative to the manifest's folder where browsers take that;
// extensions are Chromium ids for the Chromium family, Firefox ids for Firefox.
std::string manifestText(Browser browser, std::string_view name, std::string_view hostPath,
                         std::span<const std::string> extensions, std::string_view product = defaultProduct);

// Whether nudge-register wrote this manifest: all that uninstall asks
// before it removes one.
bool writtenByUs(std::string_view text);

std::string chromeExtensionOrigin(std::string_view id);

struct ManifestReview {
  std::vector<std::string> problems;  // one line each, naming the fix
  std::string hostPath;               // "path", when it is a string
  std::vector<std::string> allowed;   // the origins or add-on ids the browser accepts, as written
};

// Reads a manifest as browser would when an extension asks for host name.
ManifestReview reviewManifest(Browser browser, std::string_view name, std::string_view text);

}  // namespace nudge::registration
