#include "base/system-error.hpp"

namespace nudge {

void appendSystemMessage(std::uint32_t code, std::string_view message, ErrorText& text) {
  while (!message.empty() && (message.back() == '\r' || message.back() == '\n')) message.remove_suffix(1);
  if (message.empty())
    text.append(numberedSystemError).appendDecimal(std::uint64_t{code});
  else
    text.append(message);
}

}  // namespace nudge
