/*
 * Turns the browsers that the options choose into targets, each a browser with the location of its
 * registration. The user data folder is made absolute first and handed to locate for each browser;
 * the first error ends the search and comes back as a Refusal. Callers print that through refuse,
 * which hands back the exit status to return.
 */
#include "registration/command/targets.hpp"

#include <utility>

#include "registration/command/shown-text.hpp"
#include "registration/system/paths.hpp"

namespace nudge::registration {

std::string line(Browser browser, std::string_view text) {
  return shownLine(std::string(browserName(browser)) + ": " + std::string(text));
}

std::expected<std::optional<std::filesystem::path>, Refusal> chosenUserDataDir(const Options& options) {
  if (!options.userDataDir) return std::nullopt;
  auto absolute = absolutePath(pathFromUtf8(*options.userDataDir));
  if (!absolute)
    return std::unexpected(Refusal{absolute.error() + ": give --user-data-dir as a full path", statusRefused});
  return *absolute;
}

std::expected<std::vector<Target>, Refusal> targets(const Options& options, const Context& context) {
  const auto userDataDir = chosenUserDataDir(options);
  if (!userDataDir) return std::unexpected(userDataDir.error());
  std::vector<Target> found;
  for (Browser browser : options.browsers) {
    auto location = locate(browser, options.name, context.environment, *userDataDir);
    if (!location) return std::unexpected(Refusal{location.error()});
    Target target{browser, *location, std::nullopt};
    // An entry that itself shares is passed over, so sharedWith names the first browser of a
    // group: with A, B and C at one location, B and C both name A.
    for (const Target& earlier : found)
      if (earlier.location == target.location && !earlier.sharedWith) target.sharedWith = earlier.browser;
    found.push_back(std::move(target));
  }
  return found;
}

std::span<const std::string> extensionsFor(const Options& options, Browser browser) {
  return isChromiumFamily(browser) ? options.chromeExtensions : options.firefoxExtensions;
}

// Call this only for a target whose sharedWith is set, since it is dereferenced without a test.
std::string sharing(const Target& target) {
  return "uses the same registration as " + std::string(browserName(*target.sharedWith));
}

int refuse(Output& output, std::string_view why, int status) {
  output.err(shownLine("nudge-register: " + std::string(why)));
  return status;
}

int refuse(Output& output, const Refusal& refusal) { return refuse(output, refusal.why, refusal.status); }

}  // namespace nudge::registration
