// Texts of Win32 error codes from the system message table: US English when
// the system has the message in it, else the system's default language.

#include <windows.h>

#include "base/system-error.hpp"

namespace nudge {
namespace {

// Room for one system message, in UTF-16 units.
constexpr DWORD maximumMessageUnits = 300;
constexpr WORD usEnglish = 0x0409;

DWORD formatMessage(DWORD code, WORD language, wchar_t (&into)[maximumMessageUnits]) {
  return FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, language, into,
                        maximumMessageUnits, nullptr);
}

}  // namespace

Error systemError(std::uint32_t code) {
  wchar_t message[maximumMessageUnits];
  DWORD units = formatMessage(code, usEnglish, message);
  if (units == 0) units = formatMessage(code, 0, message);  // the system's default language
  if (units == 0) return Error::failure("winapi error #").appendDecimal(std::uint64_t{code});
  while (units > 0 && (message[units - 1] == L'\r' || message[units - 1] == L'\n')) --units;
  if (units == 0) return Error::failure({});  // a message of line breaks only

  // Every UTF-16 unit becomes at most 3 UTF-8 bytes.
  char text[maximumMessageUnits * 3];
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, message, static_cast<int>(units), text,
                                        static_cast<int>(sizeof text), nullptr, nullptr);
  if (bytes <= 0) return Error::failure("winapi error #").appendDecimal(std::uint64_t{code});
  return Error::failure({text, static_cast<std::size_t>(bytes)});
}

}  // namespace nudge
