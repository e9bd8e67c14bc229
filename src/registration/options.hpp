#pragma once

// The command line of nudge-register, read and checked before anything is
// touched: every refusal here happens before a file or key is written.

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "registration/browser.hpp"

namespace nudge::registration {

inline constexpr std::string_view defaultHostName = "nudge.host";

// Firefox refuses add-on ids longer than this.
inline constexpr std::size_t maximumFirefoxIdBytes = 255;

enum class Command { install, uninstall, check, version, help };

struct Options {
  Command command = Command::help;
  std::vector<std::string> chromeExtensions;   // ids, each once, in the order given
  std::vector<std::string> firefoxExtensions;  // ids, each once, in the order given
  std::vector<Browser> browsers;               // the browsers to work on, in the order of allBrowsers
  std::string name{defaultHostName};
  std::optional<std::string> host;         // as given; install only
  std::optional<std::string> userDataDir;  // as given; Chromium-family browsers only
};

// arguments: the command line without the program's name, in UTF-8.
// A refusal is one sentence that says what to write instead.
std::expected<Options, std::string> parseArguments(std::span<const std::string> arguments);

// A Chromium extension id: 32 letters a to p.
bool isChromeExtensionId(std::string_view id);
// A Firefox add-on id: an email-like "name@domain" or a "{GUID}".
bool isFirefoxExtensionId(std::string_view id);
// A host name every browser accepts: lowercase letters, digits, '_' and
// '.', not at either end and never two dots in a row.
bool isHostName(std::string_view name);
// Firefox's own rule, which also allows uppercase letters.
bool isFirefoxHostName(std::string_view name);

std::string_view usageText();

}  // namespace nudge::registration
