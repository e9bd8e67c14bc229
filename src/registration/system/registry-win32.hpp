#pragma once

// Reading the Windows registry: a key's string values, and whether a key is
// there. Where the browsers' keys are is browser knowledge (browsers/).

#include <windows.h>

#include <optional>
#include <string>

namespace nudge::registration {

// The string value name of key under root (nullptr: the key's default
// value), when there is one and it is a string. view: 0 for the process's
// own view, or KEY_WOW64_32KEY or KEY_WOW64_64KEY to read that view.
std::optional<std::wstring> registryString(HKEY root, const std::wstring& key, const wchar_t* name, DWORD view = 0);

// Whether key is there under root and may be read.
bool registryKeyExists(HKEY root, const std::wstring& key);

}  // namespace nudge::registration
