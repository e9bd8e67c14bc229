#include "registration/system/registry-win32.hpp"

namespace nudge::registration {

namespace {

// How often a key that grows while it is listed is measured again.
constexpr int listAttempts = 4;

// The longest value name, the largest value data and the longest subkey name
// of an open key, in characters and bytes.
struct KeySizes {
  DWORD longestValueName = 0;
  DWORD largestData = 0;
  DWORD longestSubkey = 0;
};

LSTATUS measure(HKEY key, KeySizes& sizes) {
  return RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, &sizes.longestSubkey, nullptr, nullptr,
                          &sizes.longestValueName, &sizes.largestData, nullptr, nullptr);
}

}  // namespace

std::expected<RegistryKey, LSTATUS> openRegistryKey(HKEY root, const std::wstring& key, REGSAM access, DWORD view) {
  HKEY handle = nullptr;
  const LSTATUS status = RegOpenKeyExW(root, key.c_str(), 0, access | view, &handle);
  if (status != ERROR_SUCCESS) return std::unexpected(status);
  return RegistryKey(handle);
}

std::optional<std::wstring> registryString(HKEY root, const std::wstring& key, const wchar_t* name, DWORD view) {
  const auto open = openRegistryKey(root, key, KEY_QUERY_VALUE, view);
  if (!open) return std::nullopt;
  DWORD bytes = 0;
  if (RegGetValueW(open->handle(), nullptr, name, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) != ERROR_SUCCESS)
    return std::nullopt;
  std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
  bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  if (RegGetValueW(open->handle(), nullptr, name, RRF_RT_REG_SZ, nullptr, value.data(), &bytes) != ERROR_SUCCESS)
    return std::nullopt;
  value.resize(wcsnlen(value.c_str(), value.size()));
  return value;
}

bool registryKeyExists(HKEY root, const std::wstring& key, DWORD view) {
  return openRegistryKey(root, key, KEY_READ, view).has_value();
}

bool registryKeyIsEmpty(HKEY root, const std::wstring& key, DWORD view) {
  const auto open = openRegistryKey(root, key, KEY_READ, view);
  if (!open) return false;
  DWORD subkeys = 0, values = 0;
  const LSTATUS status = RegQueryInfoKeyW(open->handle(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr,
                                          &values, nullptr, nullptr, nullptr, nullptr);
  return status == ERROR_SUCCESS && subkeys == 0 && values == 0;
}

std::expected<std::vector<StoredRegistryValue>, LSTATUS> registryValues(const RegistryKey& key) {
  KeySizes sizes;
  LSTATUS status = measure(key.handle(), sizes);
  if (status != ERROR_SUCCESS) return std::unexpected(status);
  std::vector<StoredRegistryValue> values;
  int attempts = listAttempts;
  for (DWORD index = 0;; ++index) {
    StoredRegistryValue value{std::wstring(sizes.longestValueName + 1, L'\0'), REG_NONE,
                              std::vector<BYTE>(sizes.largestData)};
    DWORD nameLength = static_cast<DWORD>(value.name.size()), bytes = static_cast<DWORD>(value.data.size());
    status = RegEnumValueW(key.handle(), index, value.name.data(), &nameLength, nullptr, &value.type, value.data.data(),
                           &bytes);
    if (status == ERROR_NO_MORE_ITEMS) return values;
    if (status == ERROR_MORE_DATA && --attempts > 0) {
      // Grown since it was measured: measure again and read this one anew.
      status = measure(key.handle(), sizes);
      if (status != ERROR_SUCCESS) return std::unexpected(status);
      --index;
      continue;
    }
    if (status != ERROR_SUCCESS) return std::unexpected(status);
    value.name.resize(nameLength);
    value.data.resize(bytes);
    values.push_back(std::move(value));
  }
}

std::expected<std::vector<std::wstring>, LSTATUS> registrySubkeys(const RegistryKey& key) {
  KeySizes sizes;
  LSTATUS status = measure(key.handle(), sizes);
  if (status != ERROR_SUCCESS) return std::unexpected(status);
  std::vector<std::wstring> names;
  int attempts = listAttempts;
  for (DWORD index = 0;; ++index) {
    std::wstring name(sizes.longestSubkey + 1, L'\0');
    DWORD length = static_cast<DWORD>(name.size());
    status = RegEnumKeyExW(key.handle(), index, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) return names;
    if (status == ERROR_MORE_DATA && --attempts > 0) {
      status = measure(key.handle(), sizes);
      if (status != ERROR_SUCCESS) return std::unexpected(status);
      --index;
      continue;
    }
    if (status != ERROR_SUCCESS) return std::unexpected(status);
    name.resize(length);
    names.push_back(std::move(name));
  }
}

}  // namespace nudge::registration
