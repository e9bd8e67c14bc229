#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.hpp"

namespace nudge {

// Appends the system's own message for an error code (errno on POSIX, a Win32
// error code on Windows): strerror's text, or the Win32 message table's in
// US English when it has the message, else in the system's language.
void appendSystemText(std::uint32_t code, ErrorText& text);

// Appends message without its trailing line breaks; when nothing is left,
// the code's number instead, after numberedSystemError ("winapi error #N"
// on Windows, "system error #N" elsewhere), so that a system fault always
// has a text. Both platforms' appendSystemText end here.
void appendSystemMessage(std::uint32_t code, std::string_view message, ErrorText& text);

// What the text of a system fault without a message says before its number;
// one per platform.
extern const std::string_view numberedSystemError;

}  // namespace nudge
