#include "base/error.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace nudge {

Error& Error::operator=(const Error& other) noexcept {
  if (this != &other) {
    kind_ = other.kind_;
    size_ = other.size_;
    std::memcpy(text_, other.text_, size_);
  }
  return *this;
}

Error Error::endOfInput() { return Error(ErrorKind::endOfInput, "end of input"); }

Error Error::unexpectedEnd() { return Error(ErrorKind::unexpectedEnd, "unexpected end of input"); }

Error Error::wrapped(std::string_view context) const {
  Error result(kind_, context);
  result.append(": ").append(text());
  return result;
}

Error& Error::append(std::string_view text) noexcept {
  const std::size_t room = maximumErrorBytes - size_;
  const std::size_t count = std::min(room, text.size());
  // An empty view may carry a null pointer, which memcpy must not be given.
  if (count > 0) std::memcpy(text_ + size_, text.data(), count);
  size_ = static_cast<std::uint16_t>(size_ + count);
  return *this;
}

Error& Error::appendDecimal(std::uint64_t value) noexcept {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  return append({digits, static_cast<std::size_t>(end - digits)});
}

Error& Error::appendDecimal(std::int64_t value) noexcept {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  return append({digits, static_cast<std::size_t>(end - digits)});
}

}  // namespace nudge
