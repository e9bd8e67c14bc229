#include <cstring>

#include "base/system-error.hpp"

namespace nudge {

void appendSystemText(std::uint32_t code, ErrorText& text) {
  const char* message = std::strerror(static_cast<int>(code));
  appendSystemMessage(code, message ? std::string_view(message) : std::string_view(), text);
}

void appendSystemMessage(std::uint32_t code, std::string_view message, ErrorText& text) {
  while (!message.empty() && (message.back() == '\r' || message.back() == '\n')) message.remove_suffix(1);
  if (message.empty())
    text.append("system error #").appendDecimal(std::uint64_t{code});
  else
    text.append(message);
}

}  // namespace nudge
