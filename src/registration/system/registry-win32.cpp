#include "registration/system/registry-win32.hpp"

namespace nudge::registration {

std::optional<std::wstring> registryString(HKEY root, const std::wstring& key, const wchar_t* name, DWORD view) {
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

bool registryKeyExists(HKEY root, const std::wstring& key) {
  HKEY handle;
  if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return false;
  RegCloseKey(handle);
  return true;
}

}  // namespace nudge::registration
