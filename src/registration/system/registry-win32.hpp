#pragma once

// Reading the Windows registry: opening a key in a hive and a view, a key's
// string values, every value with its type and data, its subkeys, and
// whether a key is there. Where the browsers' keys are is browser knowledge
// (browsers/).
//
// A view is 0 for the process's own, or KEY_WOW64_32KEY or KEY_WOW64_64KEY
// for that one of HKEY_LOCAL_MACHINE\Software (HKEY_CURRENT_USER's Software
// is one key in both).

#include <windows.h>

#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace nudge::registration {

// An open key, closed when it goes.
class RegistryKey {
 public:
  explicit RegistryKey(HKEY handle) : handle_(handle) {}
  RegistryKey(RegistryKey&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  RegistryKey& operator=(RegistryKey&& other) noexcept {
    std::swap(handle_, other.handle_);
    return *this;
  }
  ~RegistryKey() {
    if (handle_) RegCloseKey(handle_);
  }
  HKEY handle() const { return handle_; }

 private:
  HKEY handle_;
};

// Opens key under root (a hive or an open key) with access (KEY_READ to read,
// KEY_SET_VALUE to change its values) in view. Fails with the registry's
// status: ERROR_FILE_NOT_FOUND when there is no such key.
std::expected<RegistryKey, LSTATUS> openRegistryKey(HKEY root, const std::wstring& key, REGSAM access, DWORD view = 0);

// The string value name of key under root (nullptr: the key's default
// value) in view, when there is one and it is a string.
std::optional<std::wstring> registryString(HKEY root, const std::wstring& key, const wchar_t* name, DWORD view = 0);

// Whether key is there under root in view and may be read.
bool registryKeyExists(HKEY root, const std::wstring& key, DWORD view = 0);

// Whether key is there under root in view and holds no values and no
// subkeys.
bool registryKeyIsEmpty(HKEY root, const std::wstring& key, DWORD view = 0);

// A value as the registry holds it: its name, its type (REG_SZ, REG_DWORD,
// ...) and its bytes.
struct StoredRegistryValue {
  std::wstring name;
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};

// Every value of an open key, in the registry's order. A key that grows while
// it is listed is measured again, a few times; then its status.
std::expected<std::vector<StoredRegistryValue>, LSTATUS> registryValues(const RegistryKey& key);

// The names of an open key's subkeys, in the registry's order, measured again
// as registryValues does.
std::expected<std::vector<std::wstring>, LSTATUS> registrySubkeys(const RegistryKey& key);

}  // namespace nudge::registration
