#include "base/stream.hpp"

namespace nudge {

Error readExactly(Reader& reader, std::span<char> into) {
  std::size_t filled = 0;
  while (filled < into.size()) {
    auto count = reader.read(into.subspan(filled));
    if (!count) return count.error();
    if (*count == 0) return filled == 0 ? Error(BaseFault::endOfInput) : Error(BaseFault::unexpectedEnd);
    filled += *count;
  }
  return {};
}

}  // namespace nudge
