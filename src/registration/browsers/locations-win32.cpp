// Windows: each browser finds a host through a key whose default value
// names the manifest file, wherever that is: install writes one under
// HKEY_CURRENT_USER, and a per-machine package one under HKEY_LOCAL_MACHINE.
// The manifests install writes live in a folder of nudge's own under
// %LOCALAPPDATA%.

#include <windows.h>

#include <vector>

#include "registration/browsers/locations.hpp"
#include "registration/system/paths.hpp"
#include "registration/system/registry-win32.hpp"

namespace nudge::registration {

namespace {

std::string variable(const wchar_t* name) {
  std::wstring value(MAX_PATH, L'\0');
  for (;;) {
    const DWORD units = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    if (units == 0) return {};
    if (units < value.size()) {
      value.resize(units);
      return utf8(std::filesystem::path(value));
    }
    value.resize(units);
  }
}

// The folder of the browser's manifest; browsers that share a key share it.
std::string_view manifestFolder(Browser browser) { return browserName(registryOwner(browser)); }

std::wstring wide(std::string_view text) { return pathFromUtf8(text).wstring(); }

std::unexpected<std::string> registryFailure(std::string_view what, std::string_view key, LSTATUS status) {
  return std::unexpected(std::string(what) + " HKEY_CURRENT_USER\\" + std::string(key) + ": " +
                         systemText(static_cast<std::uint32_t>(status)));
}

bool keyExists(const std::wstring& key) { return registryKeyExists(HKEY_CURRENT_USER, key); }

// The key's default value, if it is a string.
std::optional<std::wstring> defaultValue(const std::wstring& key, HKEY root = HKEY_CURRENT_USER, DWORD view = 0) {
  return registryString(root, key, nullptr, view);
}

// Makes key and the keys above it when missing, and sets its default value.
LSTATUS setDefaultValue(const std::wstring& key, const std::wstring& value) {
  HKEY handle;
  LSTATUS status =
      RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &handle, nullptr);
  if (status != ERROR_SUCCESS) return status;
  status = RegSetValueExW(handle, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(handle);
  return status;
}

// Removes key's default value; ERROR_SUCCESS when it is gone.
LSTATUS removeDefaultValue(const std::wstring& key) {
  const auto open = openRegistryKey(HKEY_CURRENT_USER, key, KEY_SET_VALUE);
  return open ? RegDeleteValueW(open->handle(), nullptr) : open.error();
}

// Removes key and then each key above it while empty, stopping below Software.
void removeEmptyKeys(std::wstring key) {
  while (key.find(L'\\') != std::wstring::npos && registryKeyIsEmpty(HKEY_CURRENT_USER, key)) {
    if (RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str()) != ERROR_SUCCESS) return;
    key.resize(key.rfind(L'\\'));
  }
}

}  // namespace

const bool relativeHostPaths = true;

std::filesystem::path hostProgram(const std::filesystem::path& manifest, const std::filesystem::path& path) {
  return path.is_absolute() ? path : (manifest.parent_path() / path).lexically_normal();
}

Environment processEnvironment() { return {variable(L"USERPROFILE"), {}, variable(L"LOCALAPPDATA"), {}, {}}; }

std::expected<Location, std::string> locate(Browser browser, std::string_view name, const Environment& environment,
                                            const std::optional<std::filesystem::path>& userDataDir) {
  if (userDataDir)
    return std::unexpected(std::string(
        "--user-data-dir: on Windows every Chromium-family browser finds hosts through the registry, whatever its "
        "profile folder; leave the option out"));
  const std::filesystem::path local = pathFromUtf8(environment.localAppData);
  if (environment.localAppData.empty() || !local.is_absolute())
    return std::unexpected(std::string("LOCALAPPDATA is ") +
                           (environment.localAppData.empty() ? "not set" : "not an absolute path") +
                           ": set it to your local application data folder");
  const std::string file = std::string(name) + ".json";
  return Location{local / "nudge" / "NativeMessagingHosts" / manifestFolder(browser) / file, local,
                  hostRegistryKey(browser, name)};
}

std::string whereBrowserLooks(const Location& location) { return "HKEY_CURRENT_USER\\" + location.registryKey; }

Outcome publish(const Location& location, Journal& journal) {
  const std::wstring key = wide(location.registryKey);
  // The keys that do not exist yet, deepest first, to remove them on undo.
  std::vector<std::wstring> missing;
  for (std::wstring at = key; at.find(L'\\') != std::wstring::npos && !keyExists(at); at.resize(at.rfind(L'\\')))
    missing.push_back(at);
  const std::optional<std::wstring> before = missing.empty() ? defaultValue(key) : std::nullopt;
  journal.onUndo([key, missing, before] {
    if (before) {
      static_cast<void>(setDefaultValue(key, *before));
      return;
    }
    if (missing.empty()) static_cast<void>(removeDefaultValue(key));
    for (const std::wstring& made : missing) RegDeleteKeyW(HKEY_CURRENT_USER, made.c_str());
  });
  if (const LSTATUS status = setDefaultValue(key, location.manifest.wstring()); status != ERROR_SUCCESS)
    return registryFailure("cannot write", location.registryKey, status);
  return {};
}

std::expected<Withdrawal, std::string> withdraw(const Location& location) {
  const std::wstring key = wide(location.registryKey);
  if (!keyExists(key)) return Withdrawal::absent;
  const std::optional<std::wstring> value = defaultValue(key);
  if (!value || std::filesystem::path(*value) != location.manifest) return Withdrawal::foreign;
  if (const LSTATUS status = removeDefaultValue(key); status != ERROR_SUCCESS)
    return registryFailure("cannot remove the default value of", location.registryKey, status);
  removeEmptyKeys(key);
  return Withdrawal::removed;
}

std::expected<std::optional<std::filesystem::path>, std::string> registeredManifest(const Location& location) {
  const std::optional<std::wstring> value = defaultValue(wide(location.registryKey));
  if (!value) return std::nullopt;
  return std::filesystem::path(*value);
}

// Both families read HKEY_CURRENT_USER, then HKEY_LOCAL_MACHINE in its
// 32-bit view and then its 64-bit one, each key of the browser in order in
// each (Chromium's launch_context_win.cc, GetManifestPath; Firefox's
// NativeManifests.sys.mjs, _winLookup, with its one key).
std::expected<std::vector<Candidate>, std::string> lookups(Browser browser, std::string_view name, const Environment&,
                                                           const std::optional<std::filesystem::path>& userDataDir) {
  if (userDataDir)
    return std::unexpected(std::string(
        "--user-data-dir: on Windows every Chromium-family browser finds hosts through the registry, whatever its "
        "profile folder; leave the option out"));
  const BrowserFacts& row = facts(browser);
  struct Hive {
    HKEY root;
    DWORD view;
    std::string_view text;
  };
  const Hive hives[] = {{HKEY_CURRENT_USER, 0, "HKEY_CURRENT_USER\\"},
                        {HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, "HKEY_LOCAL_MACHINE\\"},
                        {HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, "HKEY_LOCAL_MACHINE\\"}};
  std::vector<Candidate> candidates;
  for (const Hive& hive : hives) {
    for (std::string_view key : row.windowsKeys) {
      const std::string text = hostRegistryKey(key, name);
      const auto value = defaultValue(wide(text), hive.root, hive.view);
      const std::string view = hive.view == KEY_WOW64_32KEY   ? " (32-bit view)"
                               : hive.view == KEY_WOW64_64KEY ? " (64-bit view)"
                                                              : "";
      candidates.push_back({std::string(hive.text) + text + view, hive.root == HKEY_CURRENT_USER,
                            value ? std::optional(std::filesystem::path(*value)) : std::nullopt, LibDir::any,
                            row.windowsVerified});
    }
  }
  return candidates;
}

}  // namespace nudge::registration
