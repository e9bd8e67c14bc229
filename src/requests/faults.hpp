#pragma once

// The faults of requests: bodies that are not a request (worded "invalid
// JSON: ... at offset N", the offset counted in bytes of the body) and
// requests that cannot be answered.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/error.hpp"

namespace nudge {

enum class RequestFault : std::uint8_t {
  jsonCutOff,     // the body ended inside a value
  jsonSyntax,     // a byte that cannot stand where it stands; see jsonSyntaxOf()
  jsonTooDeep,    // number(): the nesting limit, exceeded at offset()
  jsonWrongKind,  // a well-formed value of the wrong kind; see jsonWrongKindOf()
  moveWithoutOffsets,
  unsupportedType,
};
const FaultList& faultList(RequestFault);

// What the JSON reader was reading when it met a byte it cannot take.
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
  literalTrue,  // the literal's next letter is the expected one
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

struct JsonSyntax {
  JsonPlace place;
  unsigned char found;  // the byte at the fault's offset
  char expected;        // in a literal: the letter that should stand there
};

struct JsonWrongKind {
  std::string_view key;  // as written; empty for the top-level value
  JsonKind found;
  std::string_view number;  // for a number: its literal, cut as shown
  bool numberCut;           // the literal went on past what is shown
};

Error jsonCutOff(std::size_t offset);
Error jsonSyntax(std::size_t offset, JsonPlace place, char found, char expected = 0);
Error jsonTooDeep(std::size_t offset, std::size_t limit);
// A wrong-kind value of a member whose key is given (at most
// maximumFaultKeyBytes), or of the top-level value when key is empty;
// number is the literal of a number, else empty.
Error jsonWrongKind(std::size_t offset, std::string_view key, JsonKind found, std::string_view number = {});

// The parameters of a jsonSyntax and a jsonWrongKind fault respectively.
JsonSyntax jsonSyntaxOf(const Error& fault);
JsonWrongKind jsonWrongKindOf(const Error& fault);

}  // namespace nudge
