#pragma once

// What nudge-register knows of each browser, in one table for every
// platform: the Linux build describes the Windows layout too (the Windows
// Installer package is built on Linux). Every folder, key and id rule that
// the programs and the packaging tools use comes from here.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace nudge::registration {

// The browsers nudge-register knows, in the order it handles them.
enum class Browser { chrome, chromium, edge, brave, vivaldi, firefox };

// Every browser but Firefox reads Chromium's manifest format: allowed_origins
// of chrome-extension:// origins.
enum class Family { chromium, firefox };

// The families of Linux distributions whose builds of a browser may read
// system-wide manifests from different folders: Debian and Ubuntu (debian),
// Fedora, openSUSE and RHEL (rpm), Arch Linux and its derivatives (arch).
enum class LinuxFamily { debian, rpm, arch };

struct BrowserFacts {
  Browser browser;
  std::string_view name;  // on the command line and in every line nudge-register prints
  Family family;
  // Linux, per user: the browser's own folder, under XDG_CONFIG_HOME
  // (Chromium family) or HOME (Firefox); the manifests are in a hosts folder
  // inside it.
  std::string_view userFolder;
  // Linux: the folder of the system-wide manifests that a package installs,
  // as the debian and arch families' builds of the browser read it. Brave is
  // built with Chromium's paths and Vivaldi with Chrome's, so they read those
  // browsers' folders.
  std::string_view systemFolder;
  // Windows: the key under Software, in HKEY_CURRENT_USER or
  // HKEY_LOCAL_MACHINE, whose subkey of the host's name names the manifest.
  // Vivaldi reads Chrome's.
  std::string_view registryKey;
  // The Chromium family's native-messaging policies (empty for Firefox).
  // Linux: the folder of mandatory policy files. Vivaldi's is as Vivaldi's
  // users report it, not measured here.
  std::string_view policyFolder;
  // Windows: the key under SOFTWARE\Policies, in HKEY_LOCAL_MACHINE (which
  // wins) and HKEY_CURRENT_USER.
  std::string_view policyKey;
  // Linux, the rpm family: the folder of system-wide manifests where its
  // builds read another one than systemFolder (empty: systemFolder). Their
  // Firefox is built with HAVE_USR_LIB64_DIR on x86_64 and aarch64 (Fedora's
  // firefox.spec), and then reads /usr/lib64/mozilla.
  std::string_view rpmSystemFolder = {};
};

inline constexpr std::array<BrowserFacts, 6> browserTable = {{
    {Browser::chrome, "chrome", Family::chromium, "google-chrome", "/etc/opt/chrome/native-messaging-hosts",
     "Google\\Chrome\\NativeMessagingHosts", "/etc/opt/chrome/policies/managed", "Google\\Chrome"},
    {Browser::chromium, "chromium", Family::chromium, "chromium", "/etc/chromium/native-messaging-hosts",
     "Chromium\\NativeMessagingHosts", "/etc/chromium/policies/managed", "Chromium"},
    {Browser::edge, "edge", Family::chromium, "microsoft-edge", "/etc/opt/edge/native-messaging-hosts",
     "Microsoft\\Edge\\NativeMessagingHosts", "/etc/opt/edge/policies/managed", "Microsoft\\Edge"},
    {Browser::brave, "brave", Family::chromium, "BraveSoftware/Brave-Browser", "/etc/chromium/native-messaging-hosts",
     "BraveSoftware\\Brave-Browser\\NativeMessagingHosts", "/etc/brave/policies/managed", "BraveSoftware\\Brave"},
    {Browser::vivaldi, "vivaldi", Family::chromium, "vivaldi", "/etc/opt/chrome/native-messaging-hosts",
     "Google\\Chrome\\NativeMessagingHosts", "/etc/vivaldi/policies/managed", "Vivaldi"},
    {Browser::firefox, "firefox", Family::firefox, ".mozilla", "/usr/lib/mozilla/native-messaging-hosts",
     "Mozilla\\NativeMessagingHosts", "", "", "/usr/lib64/mozilla/native-messaging-hosts"},
}};

inline constexpr std::array<Browser, browserTable.size()> allBrowsers = [] {
  std::array<Browser, browserTable.size()> browsers{};
  for (std::size_t i = 0; i < browserTable.size(); ++i) browsers[i] = browserTable[i].browser;
  return browsers;
}();

// The table is in the order of the enumeration.
constexpr const BrowserFacts& facts(Browser browser) { return browserTable[static_cast<std::size_t>(browser)]; }

std::string_view browserName(Browser browser);
std::optional<Browser> browserNamed(std::string_view name);

constexpr bool isChromiumFamily(Browser browser) { return facts(browser).family == Family::chromium; }

// Linux: the folder of the system-wide manifests that a package for that
// family of distributions installs, where that family's build of the
// browser reads them.
constexpr std::string_view systemFolder(Browser browser, LinuxFamily family) {
  const BrowserFacts& entry = facts(browser);
  return family == LinuxFamily::rpm && !entry.rpmSystemFolder.empty() ? entry.rpmSystemFolder : entry.systemFolder;
}

// The folder of per-user manifests inside a browser's own folder on Linux,
// and inside a Chromium-family browser's --user-data-dir.
std::string_view hostsFolder(Family family);

// The first browser in the table that reads the same Windows key: browsers
// that share a key share a manifest.
Browser registryOwner(Browser browser);

// Windows: the key, in HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE, whose
// default value names the manifest of the host name for browser:
// Software\<registryKey>\<name>.
std::string hostRegistryKey(Browser browser, std::string_view name);

// Extension ids and host names, as the browsers check them.
// Firefox refuses add-on ids longer than this.
inline constexpr std::size_t maximumFirefoxIdBytes = 255;
// A Chromium extension id: 32 letters a to p.
bool isChromeExtensionId(std::string_view id);
// A Firefox add-on id: an email-like "name@domain" or a "{GUID}".
bool isFirefoxExtensionId(std::string_view id);
// A host name every browser accepts: lowercase letters, digits, '_' and
// '.', not at either end and never two dots in a row.
bool isHostName(std::string_view name);
// Firefox's own rule, which also allows uppercase letters.
bool isFirefoxHostName(std::string_view name);

}  // namespace nudge::registration
