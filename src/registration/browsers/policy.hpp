#pragma once

// The Chromium family's native-messaging policies, which an administrator
// sets to refuse hosts: what they hold, how the browser applies them to a
// host (here, the same on every platform), and where they are read (one
// implementation per platform: policy-posix.cpp, policy-win32.cpp).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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
  // What the browser reads and does not apply, one line each for people: a
  // file it skips whole, a setting it ignores, an entry it drops.
  std::vector<std::string> ignored;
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
  // What the browser reads and does not apply (NativeMessagingPolicies::ignored).
  std::vector<std::string> notes;
  // reason and help as one text
  std::string text() const { return reason + ": " + help; }
};

// What the browser makes of the policies for the host of this name, as
// Chromium does: refused when the blocklist holds "*" or the name and the
// allowlist does not hold the name; otherwise per-user manifests are not
// read when NativeMessagingUserLevelHosts is false.
PolicyVerdict judgePolicies(const NativeMessagingPolicies& policies, std::string_view host);

// Takes the policies that one Linux policy file sets, over those already
// there, as Chromium's ConfigDirPolicyLoader does: a file its JSON reader
// fails on (browsers/json-readers.hpp), or that holds no object, is skipped
// whole; of several files the last one read wins for each policy, and a
// winning value of the wrong type leaves the policy unset. What is skipped
// or ignored goes to policies.ignored, naming source.
void takePolicyDocument(NativeMessagingPolicies& policies, std::string_view document, const std::string& source);

// A registry value as Chromium's RegistryDict keeps it (registry_dict.cc).
struct RegistryValue {
  enum class Kind {
    string,   // REG_SZ, or REG_EXPAND_SZ with its variables expanded
    integer,  // a REG_DWORD of 4 bytes
    unread,   // any other type, or a DWORD of another size: not read at all
  };
  Kind kind = Kind::unread;
  std::string text;         // a string's UTF-8 text, up to its first NUL
  std::int32_t number = 0;  // an integer's value
};

using RegistryValues = std::vector<std::pair<std::string, RegistryValue>>;

// A policy key's values and those of its subkeys, by their names as the
// registry gives them.
struct PolicyKey {
  RegistryValues values;
  std::vector<std::pair<std::string, RegistryValues>> subkeys;
};

// Takes the policies that one hive's policy key sets, as Chromium converts
// them for its policy schema (RegistryDict::ConvertToJSON, where names
// match exactly), leaving alone those already set: the machine's hive is
// taken first and wins. A list is a subkey whose values named by a number
// are its entries, or else a string value holding a JSON list; a boolean is
// an integer or a string of one. where names the key, for people.
void takePolicyKey(NativeMessagingPolicies& policies, const PolicyKey& key, const std::string& where);

// base::StringToInt: an optional sign and decimal digits, within 32 bits,
// nothing else (no white space).
std::optional<std::int32_t> chromiumInteger(std::string_view text);

// The browser's mandatory policies, read where it reads them. root: put in
// front of the browser's Linux policy folder ("/" for the real one; tests
// use a folder of their own); unused on Windows, which reads the registry.
// An error when a policy folder, file or key cannot be read at all: the
// browser's verdict cannot be told then.
std::expected<NativeMessagingPolicies, std::string> readPolicies(Browser browser, const std::filesystem::path& root);

}  // namespace nudge::registration
