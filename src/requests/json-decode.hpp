#pragma once

#include <cstddef>
#include <string_view>

#include "base/error.hpp"
#include "requests/message.hpp"

namespace nudge {

// Objects and arrays nest at most this deep; the top-level value is level 1.
inline constexpr std::size_t maximumNestingDepth = 10000;

// Decodes a request body: exactly one JSON value, an object or null, with
// optional white space around it. The whole body is checked first, so a
// syntax fault anywhere wins over a value of the wrong kind; of several
// wrong-kind values the first is reported. Keys match "id", "type", "dx" and
// "dy" exactly or else ignoring letter case; repeated keys apply in order.
// Works without recursion and, for short texts, without the heap.
Error decodeRequest(std::string_view body, request& into);

}  // namespace nudge
