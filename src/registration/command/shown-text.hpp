#pragma once

// Text that nudge-register prints comes partly from files others may write
// (a manifest's path, a host's answer): shown as it is, a control character
// in it would be played by the terminal (moving the cursor, rewriting the
// title, even answering on the user's behalf).

#include <string>
#include <string_view>

namespace nudge::registration {

// text with each control character (C0 but newline and tab, DEL and C1)
// written as an escape, \xNN for a byte and \u00NN for a C1 code point, as
// are bytes that are not UTF-8.
std::string shownText(std::string_view text);

// One line: text with its newlines and tabs escaped too (\x0A, \x09), so
// that a path or an answer in it cannot start a line of its own (a false
// "works:"), then a newline.
std::string shownLine(std::string_view text);

}  // namespace nudge::registration
