// Windows: a browser reads its mandatory policies from
// SOFTWARE\Policies\<its key> in HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER,
// each into a tree of values and subkeys (Chromium's
// RegistryDict::ReadRegistry), which takePolicyKey converts; for the same
// policy the machine's wins. The "Recommended" subkey does not count: the
// native-messaging policies are read as managed preferences only.

#include <windows.h>

#include <cstring>
#include <vector>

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

std::unexpected<std::string> failure(std::string_view what, const std::string& where, LSTATUS status) {
  return std::unexpected("cannot " + std::string(what) + " " + where + ": " +
                         systemText(static_cast<std::uint32_t>(status)));
}

// A value's data as RegistryDict keeps it.
RegistryValue converted(DWORD type, const std::vector<BYTE>& data) {
  RegistryValue value;
  if (type == REG_SZ || type == REG_EXPAND_SZ) {
    std::wstring text(data.size() / sizeof(wchar_t), L'\0');
    std::memcpy(text.data(), data.data(), text.size() * sizeof(wchar_t));
    text.resize(wcsnlen(text.c_str(), text.size()));
    if (type == REG_EXPAND_SZ) {
      // As base::win::ExpandEnvironmentVariables; unexpanded when that fails.
      const DWORD length = ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
      std::wstring expanded(length, L'\0');
      if (length > 0 && ExpandEnvironmentStringsW(text.c_str(), expanded.data(), length) == length) {
        expanded.resize(length - 1);
        text = std::move(expanded);
      }
    }
    value.kind = RegistryValue::Kind::string;
    value.text = narrow(text);
  } else if ((type == REG_DWORD || type == REG_DWORD_BIG_ENDIAN) && data.size() == sizeof(DWORD)) {
    const std::uint32_t word = type == REG_DWORD ? std::uint32_t{data[0]} | std::uint32_t{data[1]} << 8 |
                                                       std::uint32_t{data[2]} << 16 | std::uint32_t{data[3]} << 24
                                                 : std::uint32_t{data[3]} | std::uint32_t{data[2]} << 8 |
                                                       std::uint32_t{data[1]} << 16 | std::uint32_t{data[0]} << 24;
    value.kind = RegistryValue::Kind::integer;
    value.number = static_cast<std::int32_t>(word);
  }
  return value;
}

// Every value of an open key, converted.
std::expected<RegistryValues, std::string> valuesOf(const RegistryKey& key, const std::string& where) {
  auto stored = registryValues(key);
  if (!stored) return failure("read", where, stored.error());
  RegistryValues values;
  for (const StoredRegistryValue& value : *stored)
    values.emplace_back(narrow(value.name), converted(value.type, value.data));
  return values;
}

// The policy key of one hive: its values, and those of the subkeys that may
// hold a list policy (the names are compared exactly later, as the browser
// does; the registry opens them ignoring case).
std::expected<PolicyKey, std::string> readPolicyKey(HKEY root, const std::wstring& path, const std::string& where) {
  PolicyKey key;
  auto open = openRegistryKey(root, path, KEY_READ);
  if (!open && (open.error() == ERROR_FILE_NOT_FOUND || open.error() == ERROR_PATH_NOT_FOUND)) return key;
  if (!open) return failure("open", where, open.error());
  auto values = valuesOf(*open, where);
  if (!values) return std::unexpected(values.error());
  key.values = std::move(*values);
  auto subkeys = registrySubkeys(*open);
  if (!subkeys) return failure("read", where, subkeys.error());
  for (const std::wstring& name : *subkeys) {
    const std::string text = narrow(name);
    if (_wcsicmp(name.c_str(), wide(blocklistPolicy).c_str()) != 0 &&
        _wcsicmp(name.c_str(), wide(allowlistPolicy).c_str()) != 0)
      continue;
    const std::string subWhere = where + "\\" + text;
    auto sub = openRegistryKey(open->handle(), name, KEY_READ);
    if (!sub) return failure("open", subWhere, sub.error());
    auto entries = valuesOf(*sub, subWhere);
    if (!entries) return std::unexpected(entries.error());
    key.subkeys.emplace_back(text, std::move(*entries));
  }
  return key;
}

}  // namespace

std::expected<NativeMessagingPolicies, std::string> readPolicies(Browser browser, const std::filesystem::path&) {
  NativeMessagingPolicies policies;
  const std::string_view policyKey = facts(browser).policyKey;
  if (policyKey.empty()) return policies;
  const std::string keyText = "SOFTWARE\\Policies\\" + std::string(policyKey);
  // The machine's hive first: a policy already set there is not read again.
  const Hive hives[] = {{HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE"}, {HKEY_CURRENT_USER, "HKEY_CURRENT_USER"}};
  for (const Hive& hive : hives) {
    const std::string where = std::string(hive.name) + "\\" + keyText;
    auto key = readPolicyKey(hive.root, wide(keyText), where);
    if (!key) return std::unexpected(key.error());
    takePolicyKey(policies, *key, where);
  }
  return policies;
}

}  // namespace nudge::registration
