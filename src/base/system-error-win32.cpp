// Texts of Win32 error codes from the system message table: US English when
// the system has the message in it, else the system's default language.

#include <windows.h>

#include "base/system-error.hpp"

namespace nudge {
namespace {

// Space for one system message, in UTF-16 units.
constexpr DWORD maximumMessageUnits = 300;
constexpr WORD usEnglish = 0x0409;

DWORD formatMessage(DWORD code, WORD language, wchar_t (&into)[maximumMessageUnits]) {
  return FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, language, into,
                        maximumMessageUnits, nullptr);
}

}  // namespace

void appendSystemText(std::uint32_t code, ErrorText& text) {
  wchar_t message[maximumMessageUnits];
  DWORD units = formatMessage(code, usEnglish, message);
  if (units == 0) units = formatMessage(code, 0, message);  // the system's default language
  // Every UTF-16 unit becomes at most 3 UTF-8 bytes.
  char utf8[maximumMessageUnits * 3];
  const int bytes = units == 0 ? 0
                               : WideCharToMultiByte(CP_UTF8, 0, message, static_cast<int>(units), utf8,
                                                     static_cast<int>(sizeof utf8), nullptr, nullptr);
  appendSystemMessage(code, {utf8, bytes > 0 ? static_cast<std::size_t>(bytes) : 0}, text);
}

const std::string_view numberedSystemError = "winapi error #";

}  // namespace nudge
