#pragma once

// The command line of nudge-register, read and checked before anything is
// touched: every refusal here happens before a file or key is written.

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "registration/browsers/browser.hpp"
#include "registration/manifest/manifest.hpp"

namespace nudge::registration {

// layout: the platform whose installation is described, and for whom.
enum class Platform { linux, windows };
enum class Scope { user, system };

inline constexpr std::string_view defaultHostName = "nudge.host";

#ifdef _WIN32
inline constexpr Platform thisPlatform = Platform::windows;
#else
inline constexpr Platform thisPlatform = Platform::linux;
#endif

enum class Command { install, uninstall, check, layout, id, version, help };

struct Options {
  Command command = Command::help;
  std::vector<std::string> chromeExtensions;   // ids, each once, in the order given
  std::vector<std::string> firefoxExtensions;  // ids, each once, in the order given
  std::vector<Browser> browsers;               // the browsers to work on, in the order of allBrowsers
  std::string name{defaultHostName};
  std::optional<std::string> host;  // as given; install and layout only
  bool replace = false;  // install: take over a registration of another host, or not written by nudge-register
  std::optional<std::string> userDataDir;    // as given; Chromium-family browsers only
  Platform platform = thisPlatform;          // layout only
  Scope scope = Scope::user;                 // layout only
  LinuxFamily family = LinuxFamily::debian;  // layout --platform linux only
  std::string product{defaultProduct};       // layout only: named in the manifests' description
  std::string keyFile;                       // id only: as given
};

// arguments: the command line without the program's name, in UTF-8.
// A refusal is one sentence that says what to write instead.
std::expected<Options, std::string> parseArguments(std::span<const std::string> arguments);

std::string_view usageText();

}  // namespace nudge::registration
