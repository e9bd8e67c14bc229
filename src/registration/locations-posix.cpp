// Linux: the browsers read a manifest from a fixed per-user folder; the file
// in place is the whole registration.

#include <cstdlib>

#include "registration/locations.hpp"

namespace nudge::registration {

namespace {

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The folder of each Chromium-family browser's profiles under the
// configuration home.
std::string_view configFolder(Browser browser) {
  switch (browser) {
    case Browser::chrome:
      return "google-chrome";
    case Browser::chromium:
      return "chromium";
    case Browser::edge:
      return "microsoft-edge";
    case Browser::brave:
      return "BraveSoftware/Brave-Browser";
    case Browser::vivaldi:
      return "vivaldi";
    case Browser::firefox:
      break;
  }
  return {};
}

// The folder of system-wide manifests each browser reads, from its sources:
// Brave is built with Chromium's paths, Vivaldi with Chrome's.
std::string_view systemFolder(Browser browser) {
  switch (browser) {
    case Browser::chrome:
    case Browser::vivaldi:
      return "/etc/opt/chrome/native-messaging-hosts";
    case Browser::chromium:
    case Browser::brave:
      return "/etc/chromium/native-messaging-hosts";
    case Browser::edge:
      return "/etc/opt/edge/native-messaging-hosts";
    case Browser::firefox:
      break;
  }
  return "/usr/lib/mozilla/native-messaging-hosts";
}

}  // namespace

const bool relativeHostPaths = false;

std::filesystem::path hostProgram(const std::filesystem::path&, const std::filesystem::path& path) { return path; }

Environment processEnvironment() { return {variable("HOME"), variable("XDG_CONFIG_HOME"), {}}; }

std::expected<Location, std::string> locate(Browser browser, std::string_view name, const Environment& environment,
                                            const std::optional<std::filesystem::path>& userDataDir) {
  // Each manifest is in a hosts folder of its own inside the browser's own
  // folder, which uninstall leaves alone: only an emptied hosts folder goes.
  const auto inHostsFolder = [&](const std::filesystem::path& browserFolder, std::string_view hostsFolder) {
    return Location{browserFolder / hostsFolder / (std::string(name) + ".json"), browserFolder, {}};
  };
  if (isChromiumFamily(browser) && userDataDir)
    return inHostsFolder(userDataDir->lexically_normal(), "NativeMessagingHosts");
  const std::filesystem::path home = pathFromUtf8(environment.home);
  if (environment.home.empty() || !home.is_absolute())
    return std::unexpected(std::string("HOME is ") + (environment.home.empty() ? "not set" : "not an absolute path") +
                           ": set it to your home folder");
  if (browser == Browser::firefox) return inHostsFolder(home / ".mozilla", "native-messaging-hosts");
  // As the XDG rules say, a relative XDG_CONFIG_HOME is ignored.
  const std::filesystem::path configured = pathFromUtf8(environment.configHome);
  return inHostsFolder((configured.is_absolute() ? configured : home / ".config") / configFolder(browser),
                       "NativeMessagingHosts");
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
  return std::filesystem::path(systemFolder(browser)) / (std::string(name) + ".json");
}

}  // namespace nudge::registration
