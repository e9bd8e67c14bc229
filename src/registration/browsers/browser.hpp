#pragma once

// What nudge-register knows of each browser, in one table for every
// platform: the Linux build describes the Windows layout too (the Windows
// Installer package is built on Linux). Every folder, key and id rule that
// the programs and the packaging tools use comes from here. Each row holds
// the places the browser reads a host's manifest from, in the browser's own
// order, with the source each comes from (docs/registration.md, "Where each
// browser looks", is the same table for people).

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace nudge::registration {

// The browsers nudge-register knows, in the order it handles them.
enum class Browser {
  chrome,
  chromeBeta,
  chromeDev,
  chromeCanary,
  chromium,
  edge,
  edgeBeta,
  edgeDev,
  brave,
  braveBeta,
  braveNightly,
  vivaldi,
  firefox,
  librewolf,
  waterfox,
  floorp,
  zen,
  thunderbird,
};

// The engine: its manifest format (allowed_origins of chrome-extension://
// origins, or allowed_extensions of add-on ids) and how it walks its places.
enum class Family { chromium, firefox };

// Linux: what a folder of manifests is found under.
enum class Base {
  // $CHROME_CONFIG_HOME, else $XDG_CONFIG_HOME, else ~/.config
  // (chrome/common/chrome_paths_linux.cc, GetDefaultUserDataDirectory).
  chromeConfig,
  // $XDG_CONFIG_HOME, else ~/.config.
  xdgConfig,
  // $HOME (a Gecko browser's legacy folder, which it keeps for these
  // manifests: toolkit/xre/nsXREDirProvider.cpp, XRE_USER_NATIVE_MANIFESTS).
  home,
  // Nothing: the folder is absolute, the same for every user.
  system,
};

// Which builds of a Gecko browser read a system folder: each build reads
// /usr/lib64/... when the libdir it was configured with holds "lib64"
// (HAVE_USR_LIB64_DIR, toolkit/xre/moz.build; the RPM distributions' builds),
// else /usr/lib/... (GetSystemParentDirectory in nsXREDirProvider.cpp).
enum class LibDir { any, lib, lib64 };

struct LinuxPlace {
  Base base;
  std::string_view folder;  // the manifests' folder, below base (absolute for Base::system)
  LibDir libDir = LibDir::any;
  bool verified = true;  // false: no source read settles that the browser reads it
};

constexpr bool isPerUser(const LinuxPlace& place) { return place.base != Base::system; }

// Where a snap or a Flatpak of the browser is installed, and whether its
// snap reaches hosts through the WebExtensions portal.
enum class SnapRoute { none, portal, confined };

// The families of Linux distributions whose builds of a browser may read
// system-wide manifests from different folders: Debian and Ubuntu (debian),
// Fedora, openSUSE and RHEL (rpm), Arch Linux and its derivatives (arch).
// The rpm family's Gecko browsers are built with a lib64 libdir.
enum class LinuxFamily { debian, rpm, arch };
constexpr LibDir libDirOf(LinuxFamily family) { return family == LinuxFamily::rpm ? LibDir::lib64 : LibDir::lib; }

struct BrowserFacts {
  Browser browser;
  std::string_view name;  // on the command line and in every line nudge-register prints
  Family family;
  // Handled when no --browser is given: the stable browsers. The channels
  // and forks are reached by name.
  bool byDefault;
  // Linux: every folder the browser reads, in its order; the first per-user
  // one is where install writes, the first system one that the package's
  // family's builds read (libDirOf) where a package does.
  std::span<const LinuxPlace> linux;
  // Linux: --user-data-dir DIR moves the per-user folder to
  // DIR/NativeMessagingHosts (chrome/common/chrome_paths.cc,
  // DIR_USER_NATIVE_MESSAGING follows DIR_USER_DATA).
  bool followsUserDataDir;
  // Windows: the keys under Software whose NativeMessagingHosts\NAME names
  // the manifest, in the order the browser reads them in each hive and
  // view; install writes the one at windowsWrites.
  std::span<const std::string_view> windowsKeys;
  std::size_t windowsWrites;
  bool windowsVerified;  // false: no source read settles these keys
  // The Chromium family's native-messaging policies (empty for Gecko).
  // Linux: the folder of mandatory policy files.
  std::string_view policyFolder;
  // Windows: the key under SOFTWARE\Policies, in HKEY_LOCAL_MACHINE (which
  // wins) and HKEY_CURRENT_USER.
  std::string_view policyKey;
  // Its snap's name and how the snap starts hosts; its Flatpak's app id.
  std::string_view snap;
  SnapRoute snapRoute;
  std::string_view flatpak;
};

namespace places {

using P = LinuxPlace;
constexpr LibDir lib = LibDir::lib, lib64 = LibDir::lib64;

// Chromium's system folders: chrome_paths.cc, DIR_NATIVE_MESSAGING, by branding.
inline constexpr std::string_view chromeSystem = "/etc/opt/chrome/native-messaging-hosts";
inline constexpr std::string_view chromiumSystem = "/etc/chromium/native-messaging-hosts";
// Microsoft's page "Native messaging" (Edge's code is not published).
inline constexpr std::string_view edgeSystem = "/etc/opt/edge/native-messaging-hosts";

// chrome_paths_linux.cc: google-chrome + GetChannelSuffixForDataDir
// (chrome/common/channel_info_posix.cc: -beta, -unstable, -canary).
inline constexpr P chrome[] = {{Base::chromeConfig, "google-chrome/NativeMessagingHosts"},
                               {Base::system, chromeSystem}};
inline constexpr P chromeBeta[] = {{Base::chromeConfig, "google-chrome-beta/NativeMessagingHosts"},
                                   {Base::system, chromeSystem}};
inline constexpr P chromeDev[] = {{Base::chromeConfig, "google-chrome-unstable/NativeMessagingHosts"},
                                  {Base::system, chromeSystem}};
inline constexpr P chromeCanary[] = {{Base::chromeConfig, "google-chrome-canary/NativeMessagingHosts"},
                                     {Base::system, chromeSystem}};
inline constexpr P chromium[] = {{Base::chromeConfig, "chromium/NativeMessagingHosts"}, {Base::system, chromiumSystem}};
// Microsoft's page names the stable channel's folders only.
inline constexpr P edge[] = {{Base::chromeConfig, "microsoft-edge/NativeMessagingHosts"}, {Base::system, edgeSystem}};
inline constexpr P edgeBeta[] = {{Base::chromeConfig, "microsoft-edge-beta/NativeMessagingHosts", LibDir::any, false},
                                 {Base::system, edgeSystem, LibDir::any, false}};
inline constexpr P edgeDev[] = {{Base::chromeConfig, "microsoft-edge-dev/NativeMessagingHosts", LibDir::any, false},
                                {Base::system, edgeSystem, LibDir::any, false}};
// brave-core app/brave_main_delegate.cc, PreSandboxStartup: the default
// user-data folder (chromium_src/chrome/common/chrome_paths_linux.cc:
// XDG_CONFIG_HOME, never CHROME_CONFIG_HOME; common/brave_channel_info_posix.cc:
// -Beta, -Nightly) and Chrome's system folder.
inline constexpr P brave[] = {{Base::xdgConfig, "BraveSoftware/Brave-Browser/NativeMessagingHosts"},
                              {Base::system, chromeSystem}};
inline constexpr P braveBeta[] = {{Base::xdgConfig, "BraveSoftware/Brave-Browser-Beta/NativeMessagingHosts"},
                                  {Base::system, chromeSystem}};
inline constexpr P braveNightly[] = {{Base::xdgConfig, "BraveSoftware/Brave-Browser-Nightly/NativeMessagingHosts"},
                                     {Base::system, chromeSystem}};
// Vivaldi's published sources: chromium/chrome/common/chrome_paths_linux.cc
// (vivaldi) and extraparts/vivaldi_browser_main_extra_parts.cc
// (PostEarlyInitialization overrides the system folder with Chrome's).
inline constexpr P vivaldi[] = {{Base::chromeConfig, "vivaldi/NativeMessagingHosts"}, {Base::system, chromeSystem}};
// toolkit/components/extensions/NativeManifests.sys.mjs: XREUserNativeManifests,
// then XRESysNativeManifests (nsXREDirProvider.cpp).
inline constexpr P firefox[] = {{Base::home, ".mozilla/native-messaging-hosts"},
                                {Base::system, "/usr/lib/mozilla/native-messaging-hosts", lib},
                                {Base::system, "/usr/lib64/mozilla/native-messaging-hosts", lib64}};
// LibreWolf's patches/mozilla_dirs.patch: its own two, then Firefox's two
// (XREMozUserNativeManifests, XREMozSysNativeManifests).
inline constexpr P librewolf[] = {{Base::home, ".librewolf/native-messaging-hosts"},
                                  {Base::system, "/usr/lib/librewolf/native-messaging-hosts", lib},
                                  {Base::system, "/usr/lib64/librewolf/native-messaging-hosts", lib64},
                                  {Base::home, ".mozilla/native-messaging-hosts"},
                                  {Base::system, "/usr/lib/mozilla/native-messaging-hosts", lib},
                                  {Base::system, "/usr/lib64/mozilla/native-messaging-hosts", lib64}};
// BrowserWorks' nsXREDirProvider.cpp (.waterfox, /usr/lib/waterfox) and
// NativeManifests.sys.mjs (each folder, then its Mozilla one: COMPAT_DIR_NAMES).
inline constexpr P waterfox[] = {{Base::home, ".waterfox/native-messaging-hosts"},
                                 {Base::home, ".mozilla/native-messaging-hosts"},
                                 {Base::system, "/usr/lib/waterfox/native-messaging-hosts", lib},
                                 {Base::system, "/usr/lib/mozilla/native-messaging-hosts", lib},
                                 {Base::system, "/usr/lib64/waterfox/native-messaging-hosts", lib64},
                                 {Base::system, "/usr/lib64/mozilla/native-messaging-hosts", lib64}};
// zen-browser src/toolkit/components/extensions/NativeManifests-sys-mjs.patch:
// Firefox's, then three of its own.
inline constexpr P zen[] = {{Base::home, ".mozilla/native-messaging-hosts"},
                            {Base::system, "/usr/lib/mozilla/native-messaging-hosts", lib},
                            {Base::system, "/usr/lib64/mozilla/native-messaging-hosts", lib64},
                            {Base::system, "/usr/lib/zen/native-messaging-hosts"},
                            {Base::system, "/usr/lib64/zen/native-messaging-hosts"},
                            {Base::system, "/usr/lib/x86_64-linux-gnu/zen/native-messaging-hosts"}};

// Windows: launch_context_win.cc reads Google\Chrome alone in a build with
// Google's branding, Chromium then Google\Chrome in any other; Edge reads
// its own first (Microsoft's page "Native messaging"); NativeManifests.sys.mjs
// reads Mozilla (REGPATH), which the Gecko forks keep.
inline constexpr std::string_view googleChrome[] = {"Google\\Chrome"};
inline constexpr std::string_view chromiumKeys[] = {"Chromium", "Google\\Chrome"};
inline constexpr std::string_view edgeKeys[] = {"Microsoft\\Edge", "Chromium", "Google\\Chrome"};
inline constexpr std::string_view mozilla[] = {"Mozilla"};

}  // namespace places

inline constexpr std::array<BrowserFacts, 18> browserTable = {{
    {Browser::chrome, "chrome", Family::chromium, true, places::chrome, true, places::googleChrome, 0, true,
     "/etc/opt/chrome/policies/managed", "Google\\Chrome", "google-chrome", SnapRoute::confined, "com.google.Chrome"},
    {Browser::chromeBeta, "chrome-beta", Family::chromium, false, places::chromeBeta, true, places::googleChrome, 0,
     true, "/etc/opt/chrome/policies/managed", "Google\\Chrome", "", SnapRoute::none, ""},
    {Browser::chromeDev, "chrome-dev", Family::chromium, false, places::chromeDev, true, places::googleChrome, 0, true,
     "/etc/opt/chrome/policies/managed", "Google\\Chrome", "", SnapRoute::none, ""},
    {Browser::chromeCanary, "chrome-canary", Family::chromium, false, places::chromeCanary, true, places::googleChrome,
     0, true, "/etc/opt/chrome/policies/managed", "Google\\Chrome", "", SnapRoute::none, ""},
    {Browser::chromium, "chromium", Family::chromium, true, places::chromium, true, places::chromiumKeys, 0, true,
     "/etc/chromium/policies/managed", "Chromium", "chromium", SnapRoute::confined, "org.chromium.Chromium"},
    {Browser::edge, "edge", Family::chromium, true, places::edge, true, places::edgeKeys, 0, true,
     "/etc/opt/edge/policies/managed", "Microsoft\\Edge", "", SnapRoute::none, "com.microsoft.Edge"},
    {Browser::edgeBeta, "edge-beta", Family::chromium, false, places::edgeBeta, true, places::edgeKeys, 0, false,
     "/etc/opt/edge/policies/managed", "Microsoft\\Edge", "", SnapRoute::none, ""},
    {Browser::edgeDev, "edge-dev", Family::chromium, false, places::edgeDev, true, places::edgeKeys, 0, false,
     "/etc/opt/edge/policies/managed", "Microsoft\\Edge", "", SnapRoute::none, ""},
    // Brave is a build without Google's branding, and its chromium_src/
    // overrides no messaging file: Chromium's keys on Windows.
    {Browser::brave, "brave", Family::chromium, true, places::brave, false, places::chromiumKeys, 0, true,
     "/etc/brave/policies/managed", "BraveSoftware\\Brave", "brave", SnapRoute::confined, "com.brave.Browser"},
    {Browser::braveBeta, "brave-beta", Family::chromium, false, places::braveBeta, false, places::chromiumKeys, 0, true,
     "/etc/brave/policies/managed", "BraveSoftware\\Brave", "", SnapRoute::none, ""},
    {Browser::braveNightly, "brave-nightly", Family::chromium, false, places::braveNightly, false, places::chromiumKeys,
     0, true, "/etc/brave/policies/managed", "BraveSoftware\\Brave", "", SnapRoute::none, ""},
    // Chromium's keys for a build without Google's branding; Vivaldi's copy
    // of launch_context_win.cc is not among its published sources read, so
    // install writes Google\Chrome, which is read either way. Its policy
    // folder is as its users report it (Vivaldi's policy::kPolicyPath is
    // not in those sources).
    {Browser::vivaldi, "vivaldi", Family::chromium, true, places::vivaldi, true, places::chromiumKeys, 1, false,
     "/etc/vivaldi/policies/managed", "Vivaldi", "", SnapRoute::none, "com.vivaldi.Vivaldi"},
    {Browser::firefox, "firefox", Family::firefox, true, places::firefox, false, places::mozilla, 0, true, "", "",
     "firefox", SnapRoute::portal, "org.mozilla.firefox"},
    {Browser::librewolf, "librewolf", Family::firefox, false, places::librewolf, false, places::mozilla, 0, true, "",
     "", "", SnapRoute::none, "io.gitlab.librewolf-community"},
    {Browser::waterfox, "waterfox", Family::firefox, false, places::waterfox, false, places::mozilla, 0, true, "", "",
     "", SnapRoute::none, "net.waterfox.waterfox"},
    // Floorp's NativeManifests.sys.mjs and its runtime's nsXREDirProvider.cpp
    // are Firefox's.
    {Browser::floorp, "floorp", Family::firefox, false, places::firefox, false, places::mozilla, 0, true, "", "", "",
     SnapRoute::none, "one.ablaze.floorp"},
    {Browser::zen, "zen", Family::firefox, false, places::zen, false, places::mozilla, 0, true, "", "", "",
     SnapRoute::none, "app.zen_browser.zen"},
    // Thunderbird is built on the same toolkit (nsXREDirProvider.cpp,
    // NativeManifests.sys.mjs): Firefox's places on Linux and Windows.
    {Browser::thunderbird, "thunderbird", Family::firefox, false, places::firefox, false, places::mozilla, 0, true, "",
     "", "", SnapRoute::none, "org.mozilla.Thunderbird"},
}};

// Linux: the system folder a package for the builds of libDir installs for
// the browser: the first system one those builds read.
constexpr std::string_view packagedFolder(const BrowserFacts& row, LibDir libDir) {
  for (const LinuxPlace& place : row.linux)
    if (!isPerUser(place) && (place.libDir == LibDir::any || place.libDir == libDir)) return place.folder;
  return {};
}

inline constexpr std::array<Browser, browserTable.size()> allBrowsers = [] {
  std::array<Browser, browserTable.size()> browsers{};
  for (std::size_t i = 0; i < browserTable.size(); ++i) browsers[i] = browserTable[i].browser;
  return browsers;
}();

// The table is in the order of the enumeration.
constexpr const BrowserFacts& facts(Browser browser) { return browserTable[static_cast<std::size_t>(browser)]; }

std::string_view browserName(Browser browser);
std::optional<Browser> browserNamed(std::string_view name);
// Every browser name, "a, b or c", for a refusal that lists them.
std::string_view browserNames();

constexpr bool isChromiumFamily(Browser browser) { return facts(browser).family == Family::chromium; }

// The folder of per-user manifests inside a Chromium-family browser's
// --user-data-dir.
inline constexpr std::string_view userDataHostsFolder = "NativeMessagingHosts";

// Windows: the key under Software that install writes for the browser, and
// the first browser in the table that writes the same one: browsers that
// share a key share a manifest.
std::string_view windowsKey(Browser browser);
Browser registryOwner(Browser browser);

// Windows: the key, in HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE, whose
// default value names the manifest of the host name:
// Software\<key>\NativeMessagingHosts\<name>, for each of a browser's
// windowsKeys, and for the one install writes.
std::string hostRegistryKey(std::string_view key, std::string_view name);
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
