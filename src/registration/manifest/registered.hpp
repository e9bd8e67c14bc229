#pragma once

// A registration that nudge-register wrote, read back so that install can add
// extensions to it and uninstall can take some away: several extensions may
// share one host name, each installed by its own command.

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "registration/browsers/browser.hpp"

namespace nudge::registration {

struct Registered {
  std::string hostPath;                 // "path", as written
  std::vector<std::string> extensions;  // Chromium ids (from their origins) or Firefox ids, as allowed
};

// What a manifest registers, when nudge-register wrote it; otherwise why it
// is not one to change (written by hand or by another program, or edited
// since), in words that follow "it ".
std::expected<Registered, std::string> readRegistered(Browser browser, std::string_view text);

// existing, then each of added that it lacks.
std::vector<std::string> withAdded(std::vector<std::string> existing, std::span<const std::string> added);
// existing without any of removed.
std::vector<std::string> withRemoved(std::vector<std::string> existing, std::span<const std::string> removed);

// "A, B, C", or "no extension".
std::string listed(std::span<const std::string> extensions);

}  // namespace nudge::registration
