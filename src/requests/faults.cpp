#include "requests/faults.hpp"

#include <algorithm>
#include <limits>

namespace nudge {
namespace {

constexpr auto requestTexts = textsByCode<RequestFault>({
    {RequestFault::jsonCutOff, {}},     // "invalid JSON: unexpected end of input at offset N"
    {RequestFault::jsonSyntax, {}},     // "invalid JSON: invalid character 'x' after ... at offset N"
    {RequestFault::jsonTooDeep, {}},    // "invalid JSON: nesting deeper than N levels at offset N"
    {RequestFault::jsonWrongKind, {}},  // "invalid JSON: \"dx\" must be ..., not ..., at offset N"
    {RequestFault::moveWithoutOffsets, "move requires integer dx and dy"},
    {RequestFault::unsupportedType, "unsupported message type"},
});

// A JSON fault's parameters, packed into its number: three bytes for a
// syntax fault; for a wrong-kind fault the kind, the size of the key (which
// with the number's literal makes the detail) and whether the literal is cut.
constexpr std::uint64_t packed(std::uint8_t first, std::uint8_t second, std::uint8_t third) {
  return std::uint64_t{first} | std::uint64_t{second} << 8 | std::uint64_t{third} << 16;
}
constexpr std::uint8_t unpacked(std::uint64_t number, int index) {
  return static_cast<std::uint8_t>(number >> (8 * index));
}

// The text after the offending byte: what was being read.
std::string_view placeText(JsonPlace place) {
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

std::string_view kindText(JsonKind kind) {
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
void composeSyntax(JsonSyntax syntax, ErrorText& text) {
  if (syntax.found == '\'') {
    text.append("invalid character '\\''");
  } else if (syntax.found >= 0x20 && syntax.found < 0x7F) {
    text.append("invalid character '").append(static_cast<char>(syntax.found)).append('\'');
  } else {
    constexpr std::string_view hex = "0123456789abcdef";
    text.append("invalid byte 0x").append(hex[syntax.found >> 4]).append(hex[syntax.found & 0xF]);
  }
  text.append(' ').append(placeText(syntax.place));
  if (syntax.expected != 0) text.append(" (expecting '").append(syntax.expected).append("')");
}

// "\"dx\" must be an integer from ... to ..., not 1.5," and the like.
void composeWrongKind(JsonWrongKind wrong, ErrorText& text) {
  if (wrong.key.empty()) {
    text.append("a request must be an object or null");
  } else {
    text.append('"').append(wrong.key).append("\" must be ");
    // The key is one of the request's own in some letter case: id and type
    // take a string, dx and dy an integer.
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
    text.append(kindText(wrong.found));
  else
    text.append(wrong.number).append(wrong.numberCut ? "..." : "");
  text.append(',');
}

// Composes the texts of the JSON faults that have parameters.
void composeRequestFault(const Error& fault, ErrorText& text) {
  text.append("invalid JSON: ");
  switch (static_cast<RequestFault>(fault.code().value())) {
    case RequestFault::jsonCutOff:
      text.append("unexpected end of input");
      break;
    case RequestFault::jsonSyntax:
      composeSyntax(jsonSyntaxOf(fault), text);
      break;
    case RequestFault::jsonTooDeep:
      text.append("nesting deeper than ").appendDecimal(fault.number()).append(" levels");
      break;
    case RequestFault::jsonWrongKind:
      composeWrongKind(jsonWrongKindOf(fault), text);
      break;
    case RequestFault::moveWithoutOffsets:  // fixed texts
    case RequestFault::unsupportedType:
      break;
  }
  text.append(" at offset ").appendDecimal(std::uint64_t{fault.offset()});
}

constexpr FaultList requestFaults{requestTexts, composeRequestFault};

}  // namespace

const FaultList& faultList(RequestFault) { return requestFaults; }

Error jsonCutOff(std::size_t offset) { return Error(RequestFault::jsonCutOff).at(offset); }

Error jsonSyntax(std::size_t offset, JsonPlace place, char found, char expected) {
  const std::uint64_t parameters =
      packed(static_cast<std::uint8_t>(place), static_cast<std::uint8_t>(found), static_cast<std::uint8_t>(expected));
  return Error(RequestFault::jsonSyntax, parameters).at(offset);
}

Error jsonTooDeep(std::size_t offset, std::size_t limit) { return Error(RequestFault::jsonTooDeep, limit).at(offset); }

Error jsonWrongKind(std::size_t offset, std::string_view key, JsonKind found, std::string_view number) {
  key = key.substr(0, maximumFaultKeyBytes);
  const std::string_view shown = number.substr(0, maximumShownNumberBytes);
  const std::uint64_t parameters = packed(static_cast<std::uint8_t>(found), static_cast<std::uint8_t>(key.size()),
                                          number.size() > shown.size() ? 1 : 0);
  Error fault = Error(RequestFault::jsonWrongKind, parameters).at(offset);
  if (key.empty() && shown.empty()) return fault;
  char detail[maximumFaultKeyBytes + maximumShownNumberBytes];
  const std::size_t size = key.copy(detail, key.size()) + shown.copy(detail + key.size(), shown.size());
  return std::move(fault).withDetail({detail, size});
}

JsonSyntax jsonSyntaxOf(const Error& fault) {
  const std::uint64_t number = fault.number();
  return {static_cast<JsonPlace>(unpacked(number, 0)), unpacked(number, 1), static_cast<char>(unpacked(number, 2))};
}

JsonWrongKind jsonWrongKindOf(const Error& fault) {
  const std::uint64_t number = fault.number();
  const std::size_t keySize = std::min<std::size_t>(unpacked(number, 1), fault.detail().size());
  return {fault.detail().substr(0, keySize), static_cast<JsonKind>(unpacked(number, 0)), fault.detail().substr(keySize),
          unpacked(number, 2) != 0};
}

}  // namespace nudge
