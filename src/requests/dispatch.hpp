#pragma once

#include <cstdint>
#include <string_view>

#include "pointer/injection.hpp"
#include "requests/message.hpp"

namespace nudge {

// The protocol version reported to "ping".
inline constexpr std::int64_t protocolVersion = 2;

// Answers one request body. Never fails: every fault of the request is stated
// in the response. Moves go through injector.
response handle(std::string_view payload, Injector& injector);

}  // namespace nudge
