// The message of every fault of every layer, in one table.

#include <gtest/gtest.h>

#include <string>

#include "base/error.hpp"
#include "base/system-error.hpp"
#include "framing/frame.hpp"
#include "pointer/faults.hpp"
#include "requests/faults.hpp"

namespace nudge {
namespace {

std::string described(const Error& fault) { return std::string(describe(fault).view()); }

// Every fault's message, exactly as the host writes them: responses and the
// diagnostic line carry them, so they are part of the protocol. Each layer
// lists its own faults; this table covers every list.
TEST(Describe, GivesEveryFaultItsText) {
  ErrorText systemText;
  appendSystemText(2, systemText);
  const std::string system(systemText.view());
  struct Case {
    Error fault;
    std::string text;
  } cases[] = {
      {Error(), ""},
      {Error(BaseFault::endOfInput), "end of input"},
      {Error(BaseFault::unexpectedEnd).in(ErrorContext::readStandardInput),
       "read standard input: unexpected end of input"},
      {Error::system(2), system},
      {Error::system(2).in(ErrorContext::writeStandardOutput), "write standard output: " + system},
      {Error::system(2).in(ErrorContext::writeStandardError), "write standard error: " + system},
      // A library fault with a system error code (Windows): its text follows the detail.
      {Error(BaseFault::libraryUnavailable, 2).withDetail("load user32.dll"), "load user32.dll: " + system},
      {Error(BaseFault::libraryUnavailable, 2).withDetail("find SendInput in user32.dll"),
       "find SendInput in user32.dll: " + system},
      {Error(BaseFault::nothingWritten).in(ErrorContext::writeStandardOutput),
       "write standard output: no bytes were written"},
      {Error(BaseFault::libraryUnavailable).withDetail("load libxcb.so.1: libxcb.so.1: cannot open shared object file"),
       "load libxcb.so.1: libxcb.so.1: cannot open shared object file"},
      {Error(BaseFault::notRegularFile), "it is not a regular file"},
      {Error(BaseFault::fileTooLarge, 256), "it is larger than 256 bytes"},
      {Error(FrameFault::invalidMessageLength, 65537), "invalid message length: 65537"},
      {Error(FrameFault::invalidMessageLength, 0), "invalid message length: 0"},
      {Error(FrameFault::responseTooLong, 4294967296), "response of 4294967296 bytes is too long for a frame"},
      {jsonCutOff(9), "invalid JSON: unexpected end of input at offset 9"},
      {jsonSyntax(15, JsonPlace::afterTopLevelValue, 'x'),
       "invalid JSON: invalid character 'x' after top-level value at offset 15"},
      {jsonSyntax(3, JsonPlace::beginningOfValue, '\''),
       "invalid JSON: invalid character '\\'' looking for beginning of value at offset 3"},
      {jsonSyntax(8, JsonPlace::stringLiteral, '\x01'),
       "invalid JSON: invalid byte 0x01 in string literal at offset 8"},
      {jsonSyntax(0, JsonPlace::beginningOfValue, '\xEF'),
       "invalid JSON: invalid byte 0xef looking for beginning of value at offset 0"},
      {jsonSyntax(7, JsonPlace::stringLiteral, '\x7F'),
       "invalid JSON: invalid byte 0x7f in string literal at offset 7"},
      {jsonSyntax(1, JsonPlace::beginningOfKey, '\''),
       "invalid JSON: invalid character '\\'' looking for beginning of object key string at offset 1"},
      {jsonSyntax(5, JsonPlace::afterKey, '1'), "invalid JSON: invalid character '1' after object key at offset 5"},
      {jsonSyntax(7, JsonPlace::afterMember, '1'),
       "invalid JSON: invalid character '1' after object key:value pair at offset 7"},
      {jsonSyntax(8, JsonPlace::afterArrayElement, '2'),
       "invalid JSON: invalid character '2' after array element at offset 8"},
      {jsonSyntax(8, JsonPlace::stringEscape, 'x'),
       "invalid JSON: invalid character 'x' in string escape code at offset 8"},
      {jsonSyntax(11, JsonPlace::unicodeEscape, 'G'),
       "invalid JSON: invalid character 'G' in \\u hexadecimal character escape at offset 11"},
      {jsonSyntax(7, JsonPlace::numberLiteral, '}'),
       "invalid JSON: invalid character '}' in numeric literal at offset 7"},
      {jsonSyntax(8, JsonPlace::afterDecimalPoint, '}'),
       "invalid JSON: invalid character '}' after decimal point in numeric literal at offset 8"},
      {jsonSyntax(8, JsonPlace::exponent, '}'),
       "invalid JSON: invalid character '}' in exponent of numeric literal at offset 8"},
      {jsonSyntax(8, JsonPlace::literalTrue, '}', 'e'),
       "invalid JSON: invalid character '}' in literal true (expecting 'e') at offset 8"},
      {jsonSyntax(2, JsonPlace::literalFalse, 'L', 'l'),
       "invalid JSON: invalid character 'L' in literal false (expecting 'l') at offset 2"},
      {jsonSyntax(3, JsonPlace::literalNull, 'L', 'l'),
       "invalid JSON: invalid character 'L' in literal null (expecting 'l') at offset 3"},
      {jsonTooDeep(10000, 10000), "invalid JSON: nesting deeper than 10000 levels at offset 10000"},
      {jsonWrongKind(1, "", JsonKind::number),
       "invalid JSON: a request must be an object or null, not a number, at offset 1"},
      {jsonWrongKind(0, "", JsonKind::array),
       "invalid JSON: a request must be an object or null, not an array, at offset 0"},
      {jsonWrongKind(6, "Id", JsonKind::object), "invalid JSON: \"Id\" must be a string, not an object, at offset 6"},
      {jsonWrongKind(8, "TYPE", JsonKind::boolean),
       "invalid JSON: \"TYPE\" must be a string, not a boolean, at offset 8"},
      {jsonWrongKind(6, "dx", JsonKind::string),
       "invalid JSON: \"dx\" must be an integer from -2147483648 to 2147483647, not a string, at offset 6"},
      {jsonWrongKind(6, "dY", JsonKind::number, "1.5"),
       "invalid JSON: \"dY\" must be an integer from -2147483648 to 2147483647, not 1.5, at offset 6"},
      {jsonWrongKind(6, "dx", JsonKind::number, std::string(32, '9')),
       "invalid JSON: \"dx\" must be an integer from -2147483648 to 2147483647, not " + std::string(32, '9') +
           ", at offset 6"},
      {jsonWrongKind(6, "dx", JsonKind::number, std::string(33, '9')),
       "invalid JSON: \"dx\" must be an integer from -2147483648 to 2147483647, not " + std::string(32, '9') +
           "..., at offset 6"},
      {Error(RequestFault::moveWithoutOffsets), "move requires integer dx and dy"},
      {Error(RequestFault::unsupportedType), "unsupported message type"},
      {Error(PointerFault::downwardMove), "downward vertical movement is blocked"},
      {Error(PointerFault::upwardTooFar, 6), "upward vertical movement exceeds 6 counts"},
      {Error(PointerFault::horizontalTooFar, 24), "horizontal movement exceeds 24 counts"},
      {Error(PointerFault::injectionUnsupported), "pointer injection is not supported on this system"},
      {Error(PointerFault::eventNotInserted), "SendInput did not insert the event"},
      {Error(PointerFault::noBackend, 2),
       "pointer injection needs write access to /dev/uinput (" + system + ") or an X11 display (DISPLAY is not set)"},
      {Error(PointerFault::uinputUnavailable, 2), system},
      {Error(PointerFault::portalDeclined), "the desktop declined remote pointer control"},
      {Error(PointerFault::portalWithoutPointer), "the desktop granted remote control without the pointer"},
      {Error(PointerFault::portalClosed),
       "the desktop closed the remote pointer session; the next move opens a new one"},
      // The other backend faults carry their text as the detail.
      {backendFault(PointerFault::displayLost, "X11 display \":1\": connection lost"),
       "X11 display \":1\": connection lost"},
      {backendFault(PointerFault::noSessionBackend, std::string(300, 'x')), std::string(maximumDetailBytes, 'x')},
  };
  for (const auto& c : cases) EXPECT_EQ(described(c.fault), c.text);
  EXPECT_FALSE(system.empty());
}

}  // namespace
}  // namespace nudge
