#pragma once

// Faults are values: a code, the byte offset where one applies, and the few
// values its words need. describe() alone turns them into text, so every
// fault's wording (part of the protocol: responses and the diagnostic line
// carry it) is found in one place, and tests compare codes and offsets.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace nudge {

enum class ErrorCode : std::uint8_t {
  none,  // success

  // Streams.
  endOfInput,      // the stream ended before the first byte of a read
  unexpectedEnd,   // the stream ended part-way through a read
  system,          // the system refused a call; number() is its error code
  nothingWritten,  // a write call took no byte at all

  // Frames.
  invalidMessageLength,  // number(): the length the header announced
  responseTooLong,       // number(): the body's size

  // JSON request bodies; offset() is where in the body.
  jsonCutOff,     // the body ended inside a value
  jsonSyntax,     // a byte that cannot stand where it stands; see jsonSyntax()
  jsonTooDeep,    // number(): the nesting limit, exceeded at offset()
  jsonWrongKind,  // a well-formed value of the wrong kind; see jsonWrongKind()

  // Requests.
  moveWithoutOffsets,
  unsupportedType,

  // The envelope of a move.
  downwardMove,
  upwardTooFar,      // number(): the limit in counts
  horizontalTooFar,  // number(): the limit in counts

  // Injection.
  injectionUnsupported,
  eventNotInserted,
  // A pointer backend's fault whose words name things known only at run
  // time (a library loader's reason, a display's name, an X error's name):
  // they are composed where the fault happens and kept in detail().
  injectionFailed,
};

// What was being done when a fault happened: its words lead the fault's
// own, as in "read standard input: Broken pipe".
enum class ErrorContext : std::uint8_t {
  none,
  readStandardInput,
  writeStandardOutput,
  writeStandardError,
  invalidJson,
  loadUser32,
  findSendInput,
};

// What a JSON reader was reading when it met a byte it cannot take.
enum class JsonPlace : std::uint8_t {
  beginningOfValue,
  afterTopLevelValue,
  beginningOfKey,
  afterKey,
  afterMember,
  afterArrayElement,
  stringLiteral,
  stringEscape,
  unicodeEscape,
  numberLiteral,
  afterDecimalPoint,
  exponent,
  literalTrue,  // the literal's next letter is in expected
  literalFalse,
  literalNull,
};

// The kind of a JSON value, as a wrong-kind fault names what it found.
enum class JsonKind : std::uint8_t { object, array, string, boolean, number };

// The longest key a wrong-kind fault names: only the request's own keys
// (id, type, dx, dy, in any letter case) can be of the wrong kind.
inline constexpr std::size_t maximumFaultKeyBytes = 4;
// A number of the wrong kind is shown up to this many bytes, then "...".
inline constexpr std::size_t maximumShownNumberBytes = 32;
// The longest words an injectionFailed fault keeps; longer ones are cut.
inline constexpr std::size_t maximumDetailBytes = 240;

class Error {
 public:
  struct Syntax {
    JsonPlace place;
    unsigned char found;  // the byte at offset()
    char expected;        // in a literal: the letter that should stand there
  };
  struct WrongKind {
    std::string_view key;  // as written; empty for the top-level value
    JsonKind found;
    std::string_view number;  // for a number: its literal, cut as shown
    bool numberCut;           // the literal went on past what is shown
  };

  constexpr Error() noexcept = default;
  constexpr explicit Error(ErrorCode code, std::uint64_t number = 0) noexcept : code_(code), number_(number) {}

  // A fault the system reported with an error code (errno on POSIX, a Win32
  // error code on Windows).
  static constexpr Error system(std::uint32_t code) noexcept { return Error(ErrorCode::system, code); }
  // An injectionFailed fault with the words given.
  static Error injectionFailed(std::string_view words) noexcept;
  static Error jsonCutOff(std::size_t offset) noexcept;
  static Error jsonSyntax(std::size_t offset, JsonPlace place, char found, char expected = 0) noexcept;
  static Error jsonTooDeep(std::size_t offset, std::size_t limit) noexcept;
  // A wrong-kind value of a member whose key is given (at most
  // maximumFaultKeyBytes), or of the top-level value when key is empty;
  // number is the literal of a number, else empty.
  static Error jsonWrongKind(std::size_t offset, std::string_view key, JsonKind found,
                             std::string_view number = {}) noexcept;

  // The same fault, as met while doing what context names. The code stays,
  // so an end of input is recognisable wherever it comes from.
  [[nodiscard]] constexpr Error in(ErrorContext context) const noexcept {
    Error result = *this;
    result.context_ = context;
    return result;
  }

  explicit constexpr operator bool() const noexcept { return code_ != ErrorCode::none; }
  [[nodiscard]] constexpr ErrorCode code() const noexcept { return code_; }
  [[nodiscard]] constexpr ErrorContext context() const noexcept { return context_; }
  [[nodiscard]] constexpr std::uint64_t number() const noexcept { return number_; }
  [[nodiscard]] constexpr std::size_t offset() const noexcept { return offset_; }
  [[nodiscard]] constexpr bool endsInput() const noexcept {
    return code_ == ErrorCode::endOfInput || code_ == ErrorCode::unexpectedEnd;
  }
  // Only for injectionFailed faults.
  [[nodiscard]] std::string_view detail() const noexcept { return {detail_, detailSize_}; }
  // Only for jsonSyntax and jsonWrongKind faults respectively.
  [[nodiscard]] Syntax jsonSyntax() const noexcept;
  [[nodiscard]] WrongKind jsonWrongKind() const noexcept;

 private:
  ErrorCode code_ = ErrorCode::none;
  ErrorContext context_ = ErrorContext::none;
  std::uint64_t number_ = 0;
  std::size_t offset_ = 0;
  // The JSON details; which of them hold anything depends on the code.
  JsonPlace place_ = JsonPlace::beginningOfValue;
  JsonKind kind_ = JsonKind::object;
  unsigned char found_ = 0;
  char expected_ = 0;
  std::uint8_t keySize_ = 0;
  std::uint8_t numberSize_ = 0;
  bool numberCut_ = false;
  char key_[maximumFaultKeyBytes] = {};
  char shownNumber_[maximumShownNumberBytes] = {};
  std::uint8_t detailSize_ = 0;
  char detail_[maximumDetailBytes] = {};
};

// Room for the words of any fault. The longest is a system message of 300
// UTF-16 units (at most 900 UTF-8 bytes) behind a short context.
inline constexpr std::size_t maximumErrorTextBytes = 1024;

// A fault's words, in a fixed room on the stack; text beyond it is cut.
class ErrorText {
 public:
  ErrorText() noexcept = default;
  [[nodiscard]] std::string_view view() const noexcept { return {bytes_, size_}; }
  ErrorText& append(std::string_view text) noexcept;
  ErrorText& append(char c) noexcept { return append(std::string_view(&c, 1)); }
  ErrorText& appendDecimal(std::int64_t value) noexcept;
  ErrorText& appendDecimal(std::uint64_t value) noexcept;

 private:
  std::size_t size_ = 0;
  char bytes_[maximumErrorTextBytes] = {};
};

// The words of a fault, exactly as the host writes them; empty for none.
ErrorText describe(const Error& fault);

}  // namespace nudge
