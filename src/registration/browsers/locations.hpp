#pragma once

// Where install writes a host's manifest for the current user, and the
// registration beside the file that some systems need (on Windows, a
// registry key naming the manifest); every place a browser reads one from,
// in its order, for check. One implementation per platform
// (locations-posix.cpp, locations-win32.cpp), on the Linux folders that
// places.hpp makes whole everywhere.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "registration/browsers/browser.hpp"
#include "registration/browsers/places.hpp"
#include "registration/system/files.hpp"

namespace nudge::registration {

Environment processEnvironment();

struct Location {
  std::filesystem::path manifest;  // the manifest file
  std::filesystem::path keep;      // uninstall removes the folders below it that it leaves empty, never keep itself
  std::string registryKey;  // under HKEY_CURRENT_USER, naming the manifest; empty where the file's place is enough
  friend bool operator==(const Location&, const Location&) = default;
};

// Where install writes for the browser: the first place it reads per user.
// userDataDir: the absolute folder of a Chromium-family browser started with
// --user-data-dir; a browser that does not follow it never takes one.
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

// One place the browser reads a manifest of the host's name from, and what
// is there.
struct Candidate {
  std::string where;  // for people: the file, or the key with its hive (and view)
  bool perUser;       // false: a place for every user, where a package installs
  // The manifest there, if any: the file where it exists, or the file that
  // the key's default value names.
  std::optional<std::filesystem::path> manifest;
  LibDir libDir = LibDir::any;  // the builds that read it
  bool verified = true;         // false: no source read settles that the browser reads it
};

// Every place the browser reads, in its order (docs/registration.md, "Where
// each browser looks"), with what each holds; an error when one cannot be
// looked at, or a variable cannot place one.
std::expected<std::vector<Candidate>, std::string> lookups(Browser browser, std::string_view name,
                                                           const Environment& environment,
                                                           const std::optional<std::filesystem::path>& userDataDir);

}  // namespace nudge::registration
