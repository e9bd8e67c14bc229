// Windows: a browser reads its mandatory policies from
// SOFTWARE\Policies\<its key> in HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER;
// for the same policy the machine's wins. A list policy is a subkey whose
// string values are named 1, 2, ... up to the first missing number; a
// boolean one is a DWORD. The "Recommended" subkey does not count: the
// native-messaging policies are read as managed preferences only.

#include <windows.h>

#include "registration/browsers/policy.hpp"
#include "registration/system/files.hpp"

namespace nudge::registration {

namespace {

struct Hive {
  HKEY root;
  std::string_view name;
};

std::wstring wide(std::string_view text) { return pathFromUtf8(text).wstring(); }
std::string narrow(const std::wstring& text) { return utf8(std::filesystem::path(text)); }

// A string value of key, if there is one; name nullptr: the default value.
// view: 0, or the WOW64 view to read.
std::optional<std::wstring> stringValue(HKEY root, const std::wstring& key, const wchar_t* name, DWORD view = 0) {
  const DWORD flags = RRF_RT_REG_SZ | (view == KEY_WOW64_32KEY ? RRF_SUBKEY_WOW6432KEY : 0) |
                      (view == KEY_WOW64_64KEY ? RRF_SUBKEY_WOW6464KEY : 0);
  DWORD bytes = 0;
  if (RegGetValueW(root, key.c_str(), name, flags, nullptr, nullptr, &bytes) != ERROR_SUCCESS) return std::nullopt;
  std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
  bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  if (RegGetValueW(root, key.c_str(), name, flags, nullptr, value.data(), &bytes) != ERROR_SUCCESS) return std::nullopt;
  value.resize(wcsnlen(value.c_str(), value.size()));
  return value;
}

bool keyExists(HKEY root, const std::wstring& key) {
  HKEY handle;
  if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return false;
  RegCloseKey(handle);
  return true;
}

// The list policy name under key, when its subkey is there.
std::optional<std::vector<std::string>> listPolicy(HKEY root, const std::wstring& key, std::string_view name) {
  const std::wstring subkey = key + L"\\" + wide(name);
  if (!keyExists(root, subkey)) return std::nullopt;
  std::vector<std::string> entries;
  for (int number = 1;; ++number) {
    auto entry = stringValue(root, subkey, std::to_wstring(number).c_str());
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
