#pragma once

// What install, uninstall and check share: the locations of the chosen
// browsers, the lines they print, and refusals.

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "registration/command/commands.hpp"

namespace nudge::registration {

struct Target {
  Browser browser;
  Location location;
  std::optional<Browser> sharedWith;  // a browser before it in the list with the same location
};

// A refusal, and the exit status that goes with it.
struct Refusal {
  std::string why;
  int status = statusFailed;
};

// "browser: text", a line of output.
std::string line(Browser browser, std::string_view text);

// --user-data-dir made absolute, if given.
std::expected<std::optional<std::filesystem::path>, Refusal> chosenUserDataDir(const Options& options);

// The location of every chosen browser, or the first reason there is none.
std::expected<std::vector<Target>, Refusal> targets(const Options& options, const Context& context);

// The ids given for browser's family.
std::span<const std::string> extensionsFor(const Options& options, Browser browser);

// What a target that shares its location with an earlier one says.
std::string sharing(const Target& target);

// Writes why on standard error and gives status.
int refuse(Output& output, std::string_view why, int status = statusFailed);
int refuse(Output& output, const Refusal& refusal);

}  // namespace nudge::registration
