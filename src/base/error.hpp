#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace nudge {

// Longest error text kept. The longest real one is a system message of 300
// UTF-16 units (at most 900 UTF-8 bytes) behind a short context.
inline constexpr std::size_t maximumErrorBytes = 1024;

enum class ErrorKind : std::uint8_t {
  none,           // success
  endOfInput,     // the stream ended before the first byte of a read
  unexpectedEnd,  // the stream ended part-way through a read
  failure,        // anything else; the text says what
};

// The outcome of an operation that failed: a kind callers can test and a text
// for people (responses carry it, so its wording is part of the protocol).
// It lives on the stack: making, extending or copying one never allocates,
// which keeps error paths off the heap. Text beyond maximumErrorBytes is cut.
class Error {
 public:
  // User-provided, so that `return {}` leaves the text buffer alone instead
  // of zeroing all of it, as value-initialisation of a defaulted one would.
  constexpr Error() noexcept {}
  Error(const Error& other) noexcept { *this = other; }
  Error& operator=(const Error& other) noexcept;

  static Error failure(std::string_view text) { return Error(ErrorKind::failure, text); }
  static Error endOfInput();
  static Error unexpectedEnd();

  // "context: text". The kind is kept, so an end of input stays recognisable
  // however often it is wrapped.
  [[nodiscard]] Error wrapped(std::string_view context) const;

  Error& append(std::string_view text) noexcept;
  Error& appendDecimal(std::uint64_t value) noexcept;
  Error& appendDecimal(std::int64_t value) noexcept;

  explicit operator bool() const noexcept { return kind_ != ErrorKind::none; }
  [[nodiscard]] ErrorKind kind() const noexcept { return kind_; }
  [[nodiscard]] bool endsInput() const noexcept {
    return kind_ == ErrorKind::endOfInput || kind_ == ErrorKind::unexpectedEnd;
  }
  [[nodiscard]] std::string_view text() const noexcept { return {text_, size_}; }

 private:
  Error(ErrorKind kind, std::string_view text) noexcept : kind_(kind) { append(text); }

  ErrorKind kind_ = ErrorKind::none;
  std::uint16_t size_ = 0;
  char text_[maximumErrorBytes];  // only the first size_ bytes are meaningful
};

}  // namespace nudge
