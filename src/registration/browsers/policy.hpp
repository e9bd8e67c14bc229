#pragma once

// The Chromium family's native-messaging policies, which an administrator
// sets to refuse hosts: what they hold, how the browser applies them to a
// host (here, the same on every platform), and where they are read (one
// implementation per platform: policy-posix.cpp, policy-win32.cpp).

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "registration/browsers/browser.hpp"

namespace nudge::registration {

inline constexpr std::string_view blocklistPolicy = "NativeMessagingBlocklist";
inline constexpr std::string_view allowlistPolicy = "NativeMessagingAllowlist";
inline constexpr std::string_view userLevelHostsPolicy = "NativeMessagingUserLevelHosts";

// A policy's value and where it was set, for people: a file, or a registry key.
template <typename Value>
struct PolicySetting {
  Value value;
  std::string source;
};

// The policies that are set; an unset one is nothing.
struct NativeMessagingPolicies {
  std::optional<PolicySetting<std::vector<std::string>>> blocklist;
  std::optional<PolicySetting<std::vector<std::string>>> allowlist;
  std::optional<PolicySetting<bool>> userLevelHosts;
};

enum class Permission {
  all,         // the host runs, from any manifest
  systemOnly,  // per-user manifests are not read: only a system-wide one (Linux) or an HKLM key (Windows)
  refused,     // the browser refuses the host whatever its manifest
  unknown,     // the policies cannot be read: nothing can be said of the host
};

struct PolicyVerdict {
  Permission permission = Permission::all;
  // When not all: the policy that decides and where it was set, or why the
  // policies cannot be read; and what would help.
  std::string reason;
  std::string help;
  // reason and help as one text
  std::string text() const { return reason + ": " + help; }
};

// What the browser makes of the policies for the host of this name, as
// Chromium does: refused when the blocklist holds "*" or the name and the
// allowlist does not hold the name; otherwise per-user manifests are not
// read when NativeMessagingUserLevelHosts is false.
PolicyVerdict judgePolicies(const NativeMessagingPolicies& policies, std::string_view host);

// Takes the policies that one policy document (a JSON object, as in a Linux
// policy file, with comments and trailing commas as Chromium allows them)
// sets, over those already there: of several files, the last one read wins
// for each policy. Other policies in it are left alone. Errors name source.
std::expected<void, std::string> takePolicyDocument(NativeMessagingPolicies& policies, std::string_view document,
                                                    const std::string& source);

// The browser's mandatory policies, read where it reads them. root: put in
// front of the browser's Linux policy folder ("/" for the real one; tests
// use a folder of their own); unused on Windows, which reads the registry.
// An error when a policy file or key cannot be read or makes no sense: the
// browser's verdict cannot be told then.
std::expected<NativeMessagingPolicies, std::string> readPolicies(Browser browser, const std::filesystem::path& root);

}  // namespace nudge::registration
