#pragma once

#include <cstdint>

#include "base/error.hpp"

namespace nudge {

// The system's description of an error code (errno on POSIX, a Win32 error
// code on Windows) as a failure, without a trailing line break.
Error systemError(std::uint32_t code);

}  // namespace nudge
