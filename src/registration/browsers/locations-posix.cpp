// Linux: the browsers read a manifest from a fixed per-user folder; the file
// in place is the whole registration.

#include <cstdlib>

#include "registration/browsers/locations.hpp"

namespace nudge::registration {

namespace {

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

const bool relativeHostPaths = false;

std::filesystem::path hostProgram(const std::filesystem::path&, const std::filesystem::path& path) { return path; }

Environment processEnvironment() { return {variable("HOME"), variable("XDG_CONFIG_HOME"), {}}; }

std::expected<Location, std::string> locate(Browser browser, std::string_view name, const Environment& environment,
                                            const std::optional<std::filesystem::path>& userDataDir) {
  // Each manifest is in a hosts folder of its own inside the browser's own
  // folder, which uninstall leaves alone: only an emptied hosts folder goes.
  const auto inHostsFolder = [&](const std::filesystem::path& browserFolder, std::string_view hosts) {
    return Location{browserFolder / hosts / (std::string(name) + ".json"), browserFolder, {}};
  };
  if (isChromiumFamily(browser) && userDataDir)
    return inHostsFolder(userDataDir->lexically_normal(), hostsFolder(Family::chromium));
  const std::filesystem::path home = pathFromUtf8(environment.home);
  if (environment.home.empty() || !home.is_absolute())
    return std::unexpected(std::string("HOME is ") + (environment.home.empty() ? "not set" : "not an absolute path") +
                           ": set it to your home folder");
  const BrowserFacts& browserFacts = facts(browser);
  if (browserFacts.family == Family::firefox)
    return inHostsFolder(home / browserFacts.userFolder, hostsFolder(browserFacts.family));
  // As the XDG rules say, a relative XDG_CONFIG_HOME is ignored.
  const std::filesystem::path configured = pathFromUtf8(environment.configHome);
  return inHostsFolder((configured.is_absolute() ? configured : home / ".config") / browserFacts.userFolder,
                       hostsFolder(browserFacts.family));
}

std::string whereBrowserLooks(const Location& location) { return utf8(location.manifest); }

Outcome publish(const Location&, Journal&) { return {}; }

std::expected<Withdrawal, std::string> withdraw(const Location&) { return Withdrawal::absent; }

std::expected<std::optional<std::filesystem::path>, std::string> registeredManifest(const Location& location) {
  std::error_code code;
  if (std::filesystem::exists(location.manifest, code)) return location.manifest;
  if (code && code != std::errc::no_such_file_or_directory)
    return std::unexpected("cannot look at " + utf8(location.manifest) + ": " + code.message());
  return std::nullopt;
}

std::optional<std::filesystem::path> systemManifest(Browser browser, std::string_view name) {
  return std::filesystem::path(facts(browser).systemFolder) / (std::string(name) + ".json");
}

}  // namespace nudge::registration
