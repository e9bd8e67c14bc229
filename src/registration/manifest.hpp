#pragma once

// Native-messaging manifests: the text nudge-register writes, and the review
// of a manifest found on disk against the rules its browser applies.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "registration/browser.hpp"

namespace nudge::registration {

// Every manifest nudge-register writes carries this description; uninstall
// removes only manifests that carry it.
inline constexpr std::string_view manifestDescription = "nudge: moves the pointer by small relative steps";

// The manifest of the host for a browser. hostPath is absolute, in UTF-8;
// extensions are Chromium ids for the Chromium family, Firefox ids for Firefox.
std::string manifestText(Browser browser, std::string_view name, std::string_view hostPath,
                         std::span<const std::string> extensions);

std::string chromeExtensionOrigin(std::string_view id);

struct ManifestReview {
  std::vector<std::string> problems;  // one line each, naming the fix
  bool ours = false;                  // written by nudge-register
  std::string hostPath;               // "path", when it is a string
  std::vector<std::string> allowed;   // the origins or add-on ids the browser accepts, as written
};

// Reads a manifest as browser would when an extension asks for host name.
ManifestReview reviewManifest(Browser browser, std::string_view name, std::string_view text);

}  // namespace nudge::registration
