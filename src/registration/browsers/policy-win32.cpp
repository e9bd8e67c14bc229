// Windows: a browser reads its mandatory policies from
// SOFTWARE\Policies\<its key> in HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER;
// for the same policy the machine's wins. A list policy is a subkey whose
// string values are named 1, 2, ... up to the first missing number; a
// boolean one is a DWORD. The "Recommended" subkey does not count: the
// native-messaging policies are read as managed preferences only.

#include <windows.h>

#include "registration/browsers/policy.hpp"
#include "registration/system/files.hpp"
#include "registration/system/paths.hpp"
#include "registration/system/registry-win32.hpp"

namespace nudge::registration {

namespace {

struct Hive {
  HKEY root;
  std::string_view name;
};

std::wstring wide(std::string_view text) { return pathFromUtf8(text).wstring(); }
std::string narrow(const std::wstring& text) { return utf8(std::filesystem::path(text)); }

// The list policy name under key, when its subkey is there.
std::optional<std::vector<std::string>> listPolicy(HKEY root, const std::wstring& key, std::string_view name) {
  const std::wstring subkey = key + L"\\" + wide(name);
  if (!registryKeyExists(root, subkey)) return std::nullopt;
  std::vector<std::string> entries;
  for (int number = 1;; ++number) {
    auto entry = registryString(root, subkey, std::to_wstring(number).c_str());
    if (!entry) break;
    entries.push_back(narrow(*entry));
  }
  return entries;
}

}  // namespace

std::expected<NativeMessagingPolicies, std::string> readPolicies(Browser browser, const std::filesystem::path&) {
  NativeMessagingPolicies policies;
  const std::string_view policyKey = facts(browser).policyKey;
  if (policyKey.empty()) return policies;
  const std::string keyText = "SOFTWARE\\Policies\\" + std::string(policyKey);
  const std::wstring key = wide(keyText);
  // The machine's hive first: a policy already set there is not read again.
  const Hive hives[] = {{HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE"}, {HKEY_CURRENT_USER, "HKEY_CURRENT_USER"}};
  for (const Hive& hive : hives) {
    const std::string where = std::string(hive.name) + "\\" + keyText;
    for (auto [setting, name] :
         {std::pair{&policies.blocklist, blocklistPolicy}, std::pair{&policies.allowlist, allowlistPolicy}}) {
      if (*setting) continue;
      if (auto entries = listPolicy(hive.root, key, name))
        *setting = PolicySetting<std::vector<std::string>>{std::move(*entries), where + "\\" + std::string(name)};
    }
    if (policies.userLevelHosts) continue;
    const std::wstring name = wide(userLevelHostsPolicy);
    DWORD type = 0, value = 0, bytes = sizeof(value);
    const LSTATUS status = RegGetValueW(hive.root, key.c_str(), name.c_str(), RRF_RT_ANY, &type, &value, &bytes);
    if (status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND) continue;
    if (status != ERROR_SUCCESS || type != REG_DWORD)
      return std::unexpected(where + "\\" + std::string(userLevelHostsPolicy) + " is not a DWORD" +
                             (status == ERROR_SUCCESS ? "" : ": " + systemText(static_cast<std::uint32_t>(status))));
    policies.userLevelHosts = PolicySetting<bool>{value != 0, where + "\\" + std::string(userLevelHostsPolicy)};
  }
  return policies;
}

}  // namespace nudge::registration
