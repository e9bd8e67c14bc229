// POSIX systems, with the browsers' Linux folders (the only POSIX system
// nudge is built and tested for): the browsers read a manifest from a fixed
// per-user folder; the file in place is the whole registration.

#include "base/system-calls-posix.hpp"
#include "registration/browsers/locations.hpp"
#include "registration/system/paths.hpp"

namespace nudge::registration {

namespace {

std::string variable(const char* name) {
  const char* value = systemCalls().getenv(name);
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
  const auto folder = linuxUserFolder(browser, environment);
  if (!folder) return std::unexpected(folder.error());
  return inHostsFolder(pathFromUtf8(folder->named) / pathFromUtf8(folder->below), hostsFolder(facts(browser).family));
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
