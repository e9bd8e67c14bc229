#pragma once

// Native-messaging manifests: the text nudge-register writes, and the review
// of a manifest found on disk against the rules its browser applies.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "registration/browsers/browser.hpp"
#include "registration/manifest/json.hpp"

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
// before it removes one. The second form takes the manifest parsed.
bool writtenByUs(std::string_view text);
bool writtenByUs(const JsonValue& manifest);

// The member that lists who may start the host: "allowed_origins" for the
// Chromium family, "allowed_extensions" for Firefox.
std::string_view allowedKey(Family family);

std::string chromeExtensionOrigin(std::string_view id);

// An entry of "allowed_origins" taken apart: whether it starts with
// chrome-extension://, what follows up to the next '/' (an id, if it is a
// valid one) and the rest (the path: "/" in chromeExtensionOrigin's form,
// empty when the trailing slash is missing).
struct OriginParts {
  bool extensionScheme = false;
  std::string_view id;
  std::string_view path;
};
OriginParts splitOrigin(std::string_view entry);

struct ManifestReview {
  std::vector<std::string> problems;  // one line each, naming the fix
  std::string hostPath;               // "path", when it is a string
  std::vector<std::string> allowed;   // the origins or add-on ids the browser accepts, as written
};

// Reads a manifest as browser would when an extension asks for host name.
ManifestReview reviewManifest(Browser browser, std::string_view name, std::string_view text);

}  // namespace nudge::registration
