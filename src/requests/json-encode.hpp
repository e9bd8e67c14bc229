#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "requests/message.hpp"

namespace nudge {

// The encoder takes a response's error as its text, describe(value.Error),
// which the caller works out once for both calls.

// Space enough for any response's JSON body: a few bytes per field plus six
// per byte of text (the longest escape of a byte is six bytes long). Cheap
// to work out, so that the body can be encoded in one pass.
std::size_t encodedSizeBound(const response& value, std::string_view errorText);

// Writes a response's JSON body into `into`, which holds at least
// encodedSizeBound(value, errorText) bytes, and returns its size: a compact
// object, keys in field order, empty fields left out.
std::size_t encode(const response& value, std::string_view errorText, std::span<char> into);

// The same body as a string of exactly its size.
std::string encodeResponse(const response& value);

}  // namespace nudge
