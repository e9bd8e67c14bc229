#include <cstring>

#include "base/system-error.hpp"

namespace nudge {

Error systemError(std::uint32_t code) { return Error::failure(std::strerror(static_cast<int>(code))); }

}  // namespace nudge
