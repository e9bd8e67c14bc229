#include "base/error.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

#include "base/system-error.hpp"

namespace nudge {

Error Error::injectionFailed(std::string_view words) noexcept {
  Error fault(ErrorCode::injectionFailed);
  fault.detailSize_ = static_cast<std::uint8_t>(words.copy(fault.detail_, maximumDetailBytes));
  return fault;
}

Error Error::jsonCutOff(std::size_t offset) noexcept {
  Error fault(ErrorCode::jsonCutOff);
  fault.offset_ = offset;
  return fault;
}

Error Error::jsonSyntax(std::size_t offset, JsonPlace place, char found, char expected) noexcept {
  Error fault(ErrorCode::jsonSyntax);
  fault.offset_ = offset;
  fault.place_ = place;
  fault.found_ = static_cast<unsigned char>(found);
  fault.expected_ = expected;
  return fault;
}

Error Error::jsonTooDeep(std::size_t offset, std::size_t limit) noexcept {
  Error fault(ErrorCode::jsonTooDeep, limit);
  fault.offset_ = offset;
  return fault;
}

Error Error::jsonWrongKind(std::size_t offset, std::string_view key, JsonKind found, std::string_view number) noexcept {
  Error fault(ErrorCode::jsonWrongKind);
  fault.offset_ = offset;
  fault.kind_ = found;
  fault.keySize_ = static_cast<std::uint8_t>(key.copy(fault.key_, maximumFaultKeyBytes));
  fault.numberSize_ = static_cast<std::uint8_t>(number.copy(fault.shownNumber_, maximumShownNumberBytes));
  fault.numberCut_ = number.size() > maximumShownNumberBytes;
  return fault;
}

Error::Syntax Error::jsonSyntax() const noexcept { return {place_, found_, expected_}; }

Error::WrongKind Error::jsonWrongKind() const noexcept {
  return {{key_, keySize_}, kind_, {shownNumber_, numberSize_}, numberCut_};
}

ErrorText& ErrorText::append(std::string_view text) noexcept {
  const std::size_t count = std::min(maximumErrorTextBytes - size_, text.size());
  // An empty view may carry a null pointer, which memcpy must not be given.
  if (count > 0) std::memcpy(bytes_ + size_, text.data(), count);
  size_ += count;
  return *this;
}

ErrorText& ErrorText::appendDecimal(std::int64_t value) noexcept {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  return append({digits, static_cast<std::size_t>(end - digits)});
}

ErrorText& ErrorText::appendDecimal(std::uint64_t value) noexcept {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  return append({digits, static_cast<std::size_t>(end - digits)});
}

namespace {

std::string_view contextWords(ErrorContext context) {
  switch (context) {
    case ErrorContext::none:
      return {};
    case ErrorContext::readStandardInput:
      return "read standard input";
    case ErrorContext::writeStandardOutput:
      return "write standard output";
    case ErrorContext::writeStandardError:
      return "write standard error";
    case ErrorContext::invalidJson:
      return "invalid JSON";
    case ErrorContext::loadUser32:
      return "load user32.dll";
    case ErrorContext::findSendInput:
      return "find SendInput in user32.dll";
  }
  return {};
}

// The words after the offending byte: what was being read.
std::string_view placeWords(JsonPlace place) {
  switch (place) {
    case JsonPlace::beginningOfValue:
      return "looking for beginning of value";
    case JsonPlace::afterTopLevelValue:
      return "after top-level value";
    case JsonPlace::beginningOfKey:
      return "looking for beginning of object key string";
    case JsonPlace::afterKey:
      return "after object key";
    case JsonPlace::afterMember:
      return "after object key:value pair";
    case JsonPlace::afterArrayElement:
      return "after array element";
    case JsonPlace::stringLiteral:
      return "in string literal";
    case JsonPlace::stringEscape:
      return "in string escape code";
    case JsonPlace::unicodeEscape:
      return "in \\u hexadecimal character escape";
    case JsonPlace::numberLiteral:
      return "in numeric literal";
    case JsonPlace::afterDecimalPoint:
      return "after decimal point in numeric literal";
    case JsonPlace::exponent:
      return "in exponent of numeric literal";
    case JsonPlace::literalTrue:
      return "in literal true";
    case JsonPlace::literalFalse:
      return "in literal false";
    case JsonPlace::literalNull:
      return "in literal null";
  }
  return {};
}

std::string_view kindWords(JsonKind kind) {
  switch (kind) {
    case JsonKind::object:
      return "an object";
    case JsonKind::array:
      return "an array";
    case JsonKind::string:
      return "a string";
    case JsonKind::boolean:
      return "a boolean";
    case JsonKind::number:
      return "a number";
  }
  return {};
}

// "invalid character 'x' in string literal" and the like: printable ASCII
// is shown quoted (a quote escaped), any other byte in hexadecimal.
void describeSyntax(Error::Syntax syntax, ErrorText& text) {
  if (syntax.found == '\'') {
    text.append("invalid character '\\''");
  } else if (syntax.found >= 0x20 && syntax.found < 0x7F) {
    text.append("invalid character '").append(static_cast<char>(syntax.found)).append('\'');
  } else {
    constexpr std::string_view hex = "0123456789abcdef";
    text.append("invalid byte 0x").append(hex[syntax.found >> 4]).append(hex[syntax.found & 0xF]);
  }
  text.append(' ').append(placeWords(syntax.place));
  if (syntax.expected != 0) text.append(" (expecting '").append(syntax.expected).append("')");
}

// "\"dx\" must be an integer from ... to ..., not 1.5" and the like.
void describeWrongKind(Error::WrongKind wrong, ErrorText& text) {
  if (wrong.key.empty()) {
    text.append("a request must be an object or null");
  } else {
    text.append('"').append(wrong.key).append("\" must be ");
    // The key is one of the request's own, in some letter case.
    const char first = static_cast<char>(wrong.key.front() | 0x20);
    if (first == 'i' || first == 't') {
      text.append("a string");
    } else {
      text.append("an integer from ")
          .appendDecimal(std::int64_t{std::numeric_limits<std::int32_t>::min()})
          .append(" to ")
          .appendDecimal(std::int64_t{std::numeric_limits<std::int32_t>::max()});
    }
  }
  text.append(", not ");
  if (wrong.number.empty())
    text.append(kindWords(wrong.found));
  else
    text.append(wrong.number).append(wrong.numberCut ? "..." : "");
}

}  // namespace

ErrorText describe(const Error& fault) {
  ErrorText text;
  if (!fault) return text;
  if (fault.context() != ErrorContext::none) text.append(contextWords(fault.context())).append(": ");
  switch (fault.code()) {
    case ErrorCode::none:
      break;
    case ErrorCode::endOfInput:
      text.append("end of input");
      break;
    case ErrorCode::unexpectedEnd:
      text.append("unexpected end of input");
      break;
    case ErrorCode::system:
      appendSystemText(static_cast<std::uint32_t>(fault.number()), text);
      break;
    case ErrorCode::nothingWritten:
      text.append("no bytes were written");
      break;
    case ErrorCode::invalidMessageLength:
      text.append("invalid message length: ").appendDecimal(fault.number());
      break;
    case ErrorCode::responseTooLong:
      text.append("response of ").appendDecimal(fault.number()).append(" bytes is too long for a frame");
      break;
    case ErrorCode::jsonCutOff:
      text.append("unexpected end of input");
      break;
    case ErrorCode::jsonSyntax:
      describeSyntax(fault.jsonSyntax(), text);
      break;
    case ErrorCode::jsonTooDeep:
      text.append("nesting deeper than ").appendDecimal(fault.number()).append(" levels");
      break;
    case ErrorCode::jsonWrongKind:
      describeWrongKind(fault.jsonWrongKind(), text);
      text.append(',');
      break;
    case ErrorCode::moveWithoutOffsets:
      text.append("move requires integer dx and dy");
      break;
    case ErrorCode::unsupportedType:
      text.append("unsupported message type");
      break;
    case ErrorCode::downwardMove:
      text.append("downward vertical movement is blocked");
      break;
    case ErrorCode::upwardTooFar:
      text.append("upward vertical movement exceeds ").appendDecimal(fault.number()).append(" counts");
      break;
    case ErrorCode::horizontalTooFar:
      text.append("horizontal movement exceeds ").appendDecimal(fault.number()).append(" counts");
      break;
    case ErrorCode::injectionUnsupported:
      text.append("pointer injection is not supported on this system");
      break;
    case ErrorCode::eventNotInserted:
      text.append("SendInput did not insert the event");
      break;
    case ErrorCode::injectionFailed:
      text.append(fault.detail());
      break;
  }
  switch (fault.code()) {
    case ErrorCode::jsonCutOff:
    case ErrorCode::jsonSyntax:
    case ErrorCode::jsonTooDeep:
    case ErrorCode::jsonWrongKind:
      text.append(" at offset ").appendDecimal(std::uint64_t{fault.offset()});
      break;
    default:
      break;
  }
  return text;
}

}  // namespace nudge
