#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.hpp"

namespace nudge {

// A request as the client sends it. Short texts stay inside the strings
// themselves, so a typical request needs no memory of its own.
struct request {
  std::string ID;
  std::string Type;
  std::optional<std::int32_t> DX;  // absent is distinct from 0
  std::optional<std::int32_t> DY;
};

// The answer to one request. Fields are encoded in this order, "ok" (from
// ok()) after ID; every other one is left out of the body while it is empty
// or 0.
struct response {
  std::string ID;
  ::nudge::Error Error;  // its text is the response's "error"
  std::int64_t Sent = 0;
  std::int32_t DX = 0;
  std::int32_t DY = 0;
  std::int64_t Protocol = 0;

  // Whether the request succeeded: exactly when there is no error.
  bool ok() const { return !Error; }
};

}  // namespace nudge
