#pragma once

// install, uninstall and check, on the locations of the platform.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string_view>

#include "registration/browsers/locations.hpp"
#include "registration/command/options.hpp"

namespace nudge::registration {

// How long check waits for the host's answer to a ping.
inline constexpr std::chrono::milliseconds pingTimeout{2000};

// Where a command's lines go: standard output and standard error.
struct Output {
  std::function<void(std::string_view)> out;  // what was done or found, line by line
  std::function<void(std::string_view)> err;  // why nothing was done
};

// Exit statuses. A refusal of the command line, or of a path it names, comes
// before anything is written.
inline constexpr int statusFailed = 1;
inline constexpr int statusRefused = 2;

struct Context {
  Environment environment;
  std::filesystem::path program;  // nudge-register itself, beside which the host is by default
  // In front of the browsers' Linux policy folders: tests put their own here.
  std::filesystem::path policyRoot{"/"};
};

// The exit status: 0 when everything asked for was done (check: at least one
// registration found and all of them sound), statusRefused for a path that
// cannot be used as given, statusFailed otherwise.
int install(const Options& options, const Context& context, Output& output);
int uninstall(const Options& options, const Context& context, Output& output);
int check(const Options& options, const Context& context, Output& output);

}  // namespace nudge::registration
