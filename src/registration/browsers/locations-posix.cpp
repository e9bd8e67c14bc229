// POSIX systems, with the browsers' Linux folders (the only POSIX system
// nudge is built and tested for): the browsers read a manifest from fixed
// folders, per user and then for every user; the file in place is the whole
// registration.

#include "base/system-calls-posix.hpp"
#include "registration/browsers/locations.hpp"
#include "registration/system/paths.hpp"

namespace nudge::registration {

namespace {

std::string variable(const char* name) {
  const char* value = systemCalls().getenv(name);
  return value ? value : "";
}

std::optional<std::string> profileText(const std::optional<std::filesystem::path>& userDataDir) {
  if (!userDataDir) return std::nullopt;
  return utf8(userDataDir->lexically_normal());
}

}  // namespace

const bool relativeHostPaths = false;

std::filesystem::path hostProgram(const std::filesystem::path&, const std::filesystem::path& path) { return path; }

Environment processEnvironment() {
  return {variable("HOME"), variable("XDG_CONFIG_HOME"), {}, variable("CHROME_CONFIG_HOME"), variable("XDG_DATA_HOME")};
}

std::expected<Location, std::string> locate(Browser browser, std::string_view name, const Environment& environment,
                                            const std::optional<std::filesystem::path>& userDataDir) {
  auto folders = linuxFolders(browser, environment, profileText(userDataDir));
  if (!folders) return std::unexpected(folders.error());
  // Each manifest is in a hosts folder of its own inside the browser's own
  // folder, which uninstall leaves alone: only an emptied hosts folder goes.
  const LinuxFolder& written = writtenFolder(*folders);
  return Location{pathFromUtf8(joined(written.folder, std::string(name) + ".json")), pathFromUtf8(written.keep), {}};
}

std::string whereBrowserLooks(const Location& location) { return utf8(location.manifest); }

Outcome publish(const Location&, Journal&) { return {}; }

std::expected<Withdrawal, std::string> withdraw(const Location&) { return Withdrawal::absent; }

std::expected<std::optional<std::filesystem::path>, std::string> registeredManifest(const Location& location) {
  std::error_code code;
  if (std::filesystem::exists(location.manifest, code)) return location.manifest;
  if (code && code != std::errc::no_such_file_or_directory && code != std::errc::not_a_directory)
    return std::unexpected("cannot look at " + utf8(location.manifest) + ": " + code.message());
  return std::nullopt;
}

std::expected<std::vector<Candidate>, std::string> lookups(Browser browser, std::string_view name,
                                                           const Environment& environment,
                                                           const std::optional<std::filesystem::path>& userDataDir) {
  auto folders = linuxFolders(browser, environment, profileText(userDataDir));
  if (!folders) return std::unexpected(folders.error());
  std::vector<Candidate> candidates;
  for (const LinuxFolder& folder : *folders) {
    const Location at{pathFromUtf8(joined(folder.folder, std::string(name) + ".json")), {}, {}};
    auto present = registeredManifest(at);
    if (!present) return std::unexpected(present.error());
    candidates.push_back(
        {utf8(at.manifest), isPerUser(*folder.place), *present, folder.place->libDir, folder.place->verified});
  }
  return candidates;
}

}  // namespace nudge::registration
