#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "requests/message.hpp"

namespace nudge {

// The exact byte count of a response's JSON body.
std::size_t encodedSize(const response& value);

// Writes a response's JSON body into `into`, which holds encodedSize(value)
// bytes: a compact object, keys in field order, empty fields left out.
void encode(const response& value, std::span<char> into);

// Writes the body into room when it fits there, and returns its exact size
// either way: a size above room.size() means room holds nothing usable. One
// pass, for callers that keep a buffer big enough for most bodies.
std::size_t encodeIfFits(const response& value, std::span<char> room);

// The same body as a string.
std::string encodeResponse(const response& value);

}  // namespace nudge
