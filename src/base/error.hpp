#pragma once

// Faults are values: which fault (a code from the list of the layer that
// owns it), a number and an offset where the code needs them, and a detail
// text for the few faults whose text names what is known only when they
// happen, made then and only then. Each layer lists its own faults and composes
// their texts; describe() finds the text through the fault's list. Tests compare
// codes, numbers and offsets; the texts are part of the protocol (responses
// and the diagnostic line carry them).

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

namespace nudge {

class Error;
class ErrorText;

// The faults one layer owns, as describe() writes them.
struct FaultList {
  // The fixed text of each code, indexed by code; empty for a code whose
  // text has parameters.
  std::span<const std::string_view> texts;
  // Composes the text of a fault of this list whose text has parameters.
  void (*compose)(const Error& fault, ErrorText& text);
};

// A layer's codes are an enumeration (of std::uint8_t) beside which the
// layer declares `const FaultList& faultList(Code)`, found by argument-
// dependent lookup.
template <typename Code>
concept FaultCodeEnum = std::is_enum_v<Code> && std::same_as<std::underlying_type_t<Code>, std::uint8_t> &&
    requires(Code code) {
  { faultList(code) } -> std::same_as<const FaultList&>;
};

// Which fault: a code and the list it belongs to. Compares with any layer's
// code, so that `fault.code() == FrameFault::invalidMessageLength` reads as
// it means.
class FaultCode {
 public:
  constexpr FaultCode() noexcept = default;  // no fault
  template <FaultCodeEnum Code>
  FaultCode(Code code) noexcept : list_(&faultList(code)), value_(std::to_underlying(code)) {}
  constexpr FaultCode(const FaultList* list, std::uint8_t value) noexcept : list_(list), value_(value) {}

  [[nodiscard]] constexpr const FaultList* list() const noexcept { return list_; }
  [[nodiscard]] constexpr std::uint8_t value() const noexcept { return value_; }
  friend constexpr bool operator==(FaultCode, FaultCode) noexcept = default;

 private:
  const FaultList* list_ = nullptr;
  std::uint8_t value_ = 0;
};

// A fixed text beside its code, as a layer lists them; an empty text marks a
// code whose text has parameters (the layer's compose function writes it).
template <typename Code>
struct FaultText {
  Code code;
  std::string_view text;
};

// The texts of a layer's list by code, for FaultList::texts. Every code must
// be listed once, in the order of the enumeration; anything else does not
// compile.
template <typename Code, std::size_t count>
consteval std::array<std::string_view, count> textsByCode(const FaultText<Code> (&list)[count]) {
  std::array<std::string_view, count> texts;
  for (std::size_t i = 0; i < count; ++i) {
    if (std::to_underlying(list[i].code) != i) throw "fault texts must list every code once, in order";
    texts[i] = list[i].text;
  }
  return texts;
}

// The faults of this layer: the streams' and the system's.
enum class BaseFault : std::uint8_t {
  endOfInput,      // the stream ended before the first byte of a read
  unexpectedEnd,   // the stream ended part-way through a read
  system,          // the system refused a call; number() is its error code
  nothingWritten,  // a write call took no byte at all
  // A system library did not load or lacks a symbol: the detail says which,
  // and the dynamic loader's reason on POSIX; on Windows number() is the
  // system's error code, whose text follows the detail (base/library.hpp).
  libraryUnavailable,
  // A file read whole is no regular file, or is longer than the limit the
  // reader gives, which number() holds (base/file-posix.hpp).
  notRegularFile,
  fileTooLarge,
};
const FaultList& faultList(BaseFault);

// Which standard stream a stream fault happened on: its name leads the
// fault's own, as in "read standard input: Broken pipe".
enum class ErrorContext : std::uint8_t {
  none,
  readStandardInput,
  writeStandardOutput,
  writeStandardError,
};

// The longest detail a fault keeps; longer ones are cut.
inline constexpr std::size_t maximumDetailBytes = 240;

class Error {
 public:
  Error() noexcept = default;
  template <FaultCodeEnum Code>
  explicit Error(Code code, std::uint64_t number = 0) noexcept
      : list_(&faultList(code)), number_(number), code_(std::to_underlying(code)) {}

  Error(const Error& other);
  Error& operator=(const Error& other);
  Error(Error&& other) noexcept = default;
  Error& operator=(Error&& other) noexcept = default;
  // Out of line: inlined, GCC 12 takes the detail of an error in a table of
  // test cases for uninitialised (-Wmaybe-uninitialized).
  ~Error();

  // A fault the system reported with an error code (errno on POSIX, a Win32
  // error code on Windows).
  static Error system(std::uint32_t code) noexcept { return Error(BaseFault::system, code); }

  // The same fault, as met while doing what context names. The code stays,
  // so an end of input is recognisable wherever it comes from.
  [[nodiscard]] Error in(ErrorContext context) const& { return Error(*this).in(context); }
  [[nodiscard]] Error in(ErrorContext context) && noexcept {
    context_ = context;
    return std::move(*this);
  }
  // The same fault, at a byte offset (into a request body, which is far
  // shorter than 4 GiB).
  [[nodiscard]] Error at(std::size_t offset) && noexcept {
    offset_ = static_cast<std::uint32_t>(offset);
    return std::move(*this);
  }
  // The same fault with a detail, cut at maximumDetailBytes.
  [[nodiscard]] Error withDetail(std::string_view detail) &&;

  explicit operator bool() const noexcept { return list_ != nullptr; }
  [[nodiscard]] FaultCode code() const noexcept { return {list_, code_}; }
  [[nodiscard]] ErrorContext context() const noexcept { return context_; }
  [[nodiscard]] std::uint64_t number() const noexcept { return number_; }
  [[nodiscard]] std::size_t offset() const noexcept { return offset_; }
  [[nodiscard]] std::string_view detail() const noexcept { return {detail_.get(), detail_ ? detailSize_ : 0u}; }
  [[nodiscard]] bool endsInput() const noexcept {
    return code() == BaseFault::endOfInput || code() == BaseFault::unexpectedEnd;
  }

 private:
  // 32 bytes on 64-bit systems: results carry errors by value.
  const FaultList* list_ = nullptr;  // null: no fault
  std::uint64_t number_ = 0;
  std::unique_ptr<char[]> detail_;  // made only for a fault that has one
  std::uint32_t offset_ = 0;
  std::uint16_t detailSize_ = 0;
  std::uint8_t code_ = 0;
  ErrorContext context_ = ErrorContext::none;
};

// Space for the text of any fault. The longest is a system message of 300
// UTF-16 units (at most 900 UTF-8 bytes) behind a short context.
inline constexpr std::size_t maximumErrorTextBytes = 1024;

// A fault's text, in a fixed buffer on the stack; text beyond it is cut.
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

// The text of a fault, exactly as the host writes it; empty for none.
ErrorText describe(const Error& fault);

}  // namespace nudge
