#pragma once

#include <cstddef>
#include <expected>
#include <span>

#include "base/error.hpp"

namespace nudge {

// The seam between the host and its byte streams. The process uses the
// standard handles; tests substitute streams that read short, fail or end.
class Reader {
 public:
  virtual ~Reader() = default;
  // Reads at most into.size() bytes (never asked for 0) and returns how many
  // arrived; 0 means the stream has ended.
  virtual std::expected<std::size_t, Error> read(std::span<char> into) = 0;
};

class Writer {
 public:
  virtual ~Writer() = default;
  // Writes all of bytes, in as few system calls as the system allows (one
  // unless it accepts only part).
  virtual Error write(std::span<const char> bytes) = 0;
};

// Reads until into is full. An end before the first byte gives the
// end-of-input error, an end after it the unexpected-end error.
Error readExactly(Reader& reader, std::span<char> into);

}  // namespace nudge
