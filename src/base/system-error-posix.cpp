#include <cstring>

#include "base/system-error.hpp"

namespace nudge {

void appendSystemText(std::uint32_t code, ErrorText& text) {
  const char* message = std::strerror(static_cast<int>(code));
  appendSystemMessage(code, message ? std::string_view(message) : std::string_view(), text);
}

const std::string_view numberedSystemError = "system error #";

}  // namespace nudge
