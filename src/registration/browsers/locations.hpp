#pragma once

// Where each browser looks for a host's manifest for the current user, and
// the registration beside the file that some systems need (on Windows, a
// registry key naming the manifest). One implementation per platform
// (locations-posix.cpp, locations-win32.cpp), besides the Linux folder rule
// that layout uses everywhere (locations.cpp).

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "registration/browsers/browser.hpp"
#include "registration/system/files.hpp"

namespace nudge::registration {

// The variables that place per-user folders, in UTF-8; empty when unset.
struct Environment {
  std::string home;          // HOME
  std::string configHome;    // XDG_CONFIG_HOME
  std::string localAppData;  // LOCALAPPDATA
};
Environment processEnvironment();

// Linux: where a browser's own per-user folder is, below the folder the
// environment names: HOME for Firefox; for the Chromium family
// XDG_CONFIG_HOME, or HOME and .config when it is unset or relative (as the
// XDG rules say). Or why there is none: HOME is not set or not absolute.
// POSIX paths, on every platform (layout describes Linux packages on
// Windows too); the caller joins the two.
struct LinuxUserFolder {
  std::string named;  // HOME or XDG_CONFIG_HOME, as set
  std::string below;  // the relative path below it, '/' between folders
};
std::expected<LinuxUserFolder, std::string> linuxUserFolder(Browser browser, const Environment& environment);

struct Location {
  std::filesystem::path manifest;  // the manifest file
  std::filesystem::path keep;      // uninstall removes the folders below it that it leaves empty, never keep itself
  std::string registryKey;  // under HKEY_CURRENT_USER, naming the manifest; empty where the file's place is enough
  friend bool operator==(const Location&, const Location&) = default;
};

// userDataDir: the absolute folder of a Chromium-family browser started with
// --user-data-dir; the Firefox location never takes one.
std::expected<Location, std::string> locate(Browser browser, std::string_view name, const Environment& environment,
                                            const std::optional<std::filesystem::path>& userDataDir);

// Where the browser looks, for people: a file, or a registry key.
std::string whereBrowserLooks(const Location& location);

// Makes the browser find location.manifest, where a file in place is not
// enough by itself; undone through the journal.
Outcome publish(const Location& location, Journal& journal);

enum class Withdrawal { removed, absent, foreign };
// Undoes publish: removes the registration if it names location.manifest,
// and nothing else.
std::expected<Withdrawal, std::string> withdraw(const Location& location);

// Whether browsers here take a manifest's relative "path" (Windows: read
// against the manifest's folder) or need it absolute (elsewhere).
extern const bool relativeHostPaths;

// The host program a manifest's "path" names, as the browser finds it: a
// relative one against the manifest's folder where relativeHostPaths holds,
// otherwise as it is.
std::filesystem::path hostProgram(const std::filesystem::path& manifest, const std::filesystem::path& path);

// The manifest the browser would read for this location, if any.
std::expected<std::optional<std::filesystem::path>, std::string> registeredManifest(const Location& location);

// Where the browser reads a system-wide manifest of this name (one that a
// package installs for every user), on systems where it reads one from a
// fixed place beside the per-user location. The per-user one comes first.
std::optional<std::filesystem::path> systemManifest(Browser browser, std::string_view name);

}  // namespace nudge::registration
