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

// Closes a key when it goes.
struct OpenKey {
  HKEY handle = nullptr;
  ~OpenKey() {
    if (handle) RegCloseKey(handle);
  }
};

// How often a key that grows while it is listed is measured again.
constexpr int listAttempts = 4;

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

// Every value of an open key.
std::expected<RegistryValues, std::string> valuesOf(HKEY key, const std::string& where) {
  DWORD longestName = 0, largestData = 0;
  LSTATUS status = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &longestName,
                                    &largestData, nullptr, nullptr);
  if (status != ERROR_SUCCESS) return failure("read", where, status);
  RegistryValues values;
  int attempts = listAttempts;
  for (DWORD index = 0;; ++index) {
    std::wstring name(longestName + 1, L'\0');
    std::vector<BYTE> data(largestData);
    DWORD nameLength = static_cast<DWORD>(name.size()), type = 0, bytes = static_cast<DWORD>(data.size());
    status = RegEnumValueW(key, index, name.data(), &nameLength, nullptr, &type, data.data(), &bytes);
    if (status == ERROR_NO_MORE_ITEMS) return values;
    if (status == ERROR_MORE_DATA && --attempts > 0) {
      // Grown since it was measured: measure again and read this one anew.
      status = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &longestName,
                                &largestData, nullptr, nullptr);
      if (status != ERROR_SUCCESS) return failure("read", where, status);
      --index;
      continue;
    }
    if (status != ERROR_SUCCESS) return failure("read", where, status);
    name.resize(nameLength);
    data.resize(bytes);
    values.emplace_back(narrow(name), converted(type, data));
  }
}

// The names of an open key's subkeys.
std::expected<std::vector<std::wstring>, std::string> subkeysOf(HKEY key, const std::string& where) {
  DWORD longestName = 0;
  LSTATUS status = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, &longestName, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, nullptr);
  if (status != ERROR_SUCCESS) return failure("read", where, status);
  std::vector<std::wstring> names;
  int attempts = listAttempts;
  for (DWORD index = 0;; ++index) {
    std::wstring name(longestName + 1, L'\0');
    DWORD length = static_cast<DWORD>(name.size());
    status = RegEnumKeyExW(key, index, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) return names;
    if (status == ERROR_MORE_DATA && --attempts > 0) {
      status = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, &longestName, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr);
      if (status != ERROR_SUCCESS) return failure("read", where, status);
      --index;
      continue;
    }
    if (status != ERROR_SUCCESS) return failure("read", where, status);
    name.resize(length);
    names.push_back(std::move(name));
  }
}

// The policy key of one hive: its values, and those of the subkeys that may
// hold a list policy (the names are compared exactly later, as the browser
// does; the registry opens them ignoring case).
std::expected<PolicyKey, std::string> readPolicyKey(HKEY root, const std::wstring& path, const std::string& where) {
  PolicyKey key;
  OpenKey open;
  LSTATUS status = RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &open.handle);
  if (status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND) return key;
  if (status != ERROR_SUCCESS) return failure("open", where, status);
  auto values = valuesOf(open.handle, where);
  if (!values) return std::unexpected(values.error());
  key.values = std::move(*values);
  auto subkeys = subkeysOf(open.handle, where);
  if (!subkeys) return std::unexpected(subkeys.error());
  for (const std::wstring& name : *subkeys) {
    const std::string text = narrow(name);
    if (_wcsicmp(name.c_str(), wide(blocklistPolicy).c_str()) != 0 &&
        _wcsicmp(name.c_str(), wide(allowlistPolicy).c_str()) != 0)
      continue;
    const std::string subWhere = where + "\\" + text;
    OpenKey sub;
    status = RegOpenKeyExW(open.handle, name.c_str(), 0, KEY_READ, &sub.handle);
    if (status != ERROR_SUCCESS) return failure("open", subWhere, status);
    auto entries = valuesOf(sub.handle, subWhere);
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
