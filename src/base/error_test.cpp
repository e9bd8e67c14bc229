#include "base/error.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "base/system-error.hpp"

namespace nudge {
namespace {

std::string words(const Error& fault) { return std::string(describe(fault).view()); }

// Every code's words, exactly as the host writes them: responses and the
// diagnostic line carry them, so they are part of the protocol.
TEST(Describe, WordsEveryCode) {
  ErrorText systemText;
  appendSystemText(2, systemText);
  const std::string system(systemText.view());
  struct Case {
    Error fault;
    std::string text;
  } cases[] = {
      {Error(), ""},
      {Error(ErrorCode::endOfInput), "end of input"},
      {Error(ErrorCode::unexpectedEnd).in(ErrorContext::readStandardInput),
       "read standard input: unexpected end of input"},
      {Error::system(2), system},
      {Error::system(2).in(ErrorContext::writeStandardOutput), "write standard output: " + system},
      {Error::system(2).in(ErrorContext::writeStandardError), "write standard error: " + system},
      {Error::system(2).in(ErrorContext::loadUser32), "load user32.dll: " + system},
      {Error::system(2).in(ErrorContext::findSendInput), "find SendInput in user32.dll: " + system},
      {Error(ErrorCode::nothingWritten).in(ErrorContext::writeStandardOutput),
       "write standard output: no bytes were written"},
      {Error(ErrorCode::invalidMessageLength, 65537), "invalid message length: 65537"},
      {Error(ErrorCode::invalidMessageLength, 0), "invalid message length: 0"},
      {Error(ErrorCode::responseTooLong, 4294967296), "response of 4294967296 bytes is too long for a frame"},
      {Error::jsonCutOff(9).in(ErrorContext::invalidJson), "invalid JSON: unexpected end of input at offset 9"},
      {Error::jsonSyntax(15, JsonPlace::afterTopLevelValue, 'x').in(ErrorContext::invalidJson),
       "invalid JSON: invalid character 'x' after top-level value at offset 15"},
      {Error::jsonSyntax(3, JsonPlace::beginningOfValue, '\''),
       "invalid character '\\'' looking for beginning of value at offset 3"},
      {Error::jsonSyntax(8, JsonPlace::stringLiteral, '\x01'), "invalid byte 0x01 in string literal at offset 8"},
      {Error::jsonSyntax(0, JsonPlace::beginningOfValue, '\xEF'),
       "invalid byte 0xef looking for beginning of value at offset 0"},
      {Error::jsonSyntax(7, JsonPlace::stringLiteral, '\x7F'), "invalid byte 0x7f in string literal at offset 7"},
      {Error::jsonSyntax(1, JsonPlace::beginningOfKey, '\''),
       "invalid character '\\'' looking for beginning of object key string at offset 1"},
      {Error::jsonSyntax(5, JsonPlace::afterKey, '1'), "invalid character '1' after object key at offset 5"},
      {Error::jsonSyntax(7, JsonPlace::afterMember, '1'),
       "invalid character '1' after object key:value pair at offset 7"},
      {Error::jsonSyntax(8, JsonPlace::afterArrayElement, '2'),
       "invalid character '2' after array element at offset 8"},
      {Error::jsonSyntax(8, JsonPlace::stringEscape, 'x'), "invalid character 'x' in string escape code at offset 8"},
      {Error::jsonSyntax(11, JsonPlace::unicodeEscape, 'G'),
       "invalid character 'G' in \\u hexadecimal character escape at offset 11"},
      {Error::jsonSyntax(7, JsonPlace::numberLiteral, '}'), "invalid character '}' in numeric literal at offset 7"},
      {Error::jsonSyntax(8, JsonPlace::afterDecimalPoint, '}'),
       "invalid character '}' after decimal point in numeric literal at offset 8"},
      {Error::jsonSyntax(8, JsonPlace::exponent, '}'),
       "invalid character '}' in exponent of numeric literal at offset 8"},
      {Error::jsonSyntax(8, JsonPlace::literalTrue, '}', 'e'),
       "invalid character '}' in literal true (expecting 'e') at offset 8"},
      {Error::jsonSyntax(2, JsonPlace::literalFalse, 'L', 'l'),
       "invalid character 'L' in literal false (expecting 'l') at offset 2"},
      {Error::jsonSyntax(3, JsonPlace::literalNull, 'L', 'l'),
       "invalid character 'L' in literal null (expecting 'l') at offset 3"},
      {Error::jsonTooDeep(10000, 10000), "nesting deeper than 10000 levels at offset 10000"},
      {Error::jsonWrongKind(1, "", JsonKind::number), "a request must be an object or null, not a number, at offset 1"},
      {Error::jsonWrongKind(0, "", JsonKind::array), "a request must be an object or null, not an array, at offset 0"},
      {Error::jsonWrongKind(6, "Id", JsonKind::object), "\"Id\" must be a string, not an object, at offset 6"},
      {Error::jsonWrongKind(8, "TYPE", JsonKind::boolean), "\"TYPE\" must be a string, not a boolean, at offset 8"},
      {Error::jsonWrongKind(6, "dx", JsonKind::string),
       "\"dx\" must be an integer from -2147483648 to 2147483647, not a string, at offset 6"},
      {Error::jsonWrongKind(6, "dY", JsonKind::number, "1.5"),
       "\"dY\" must be an integer from -2147483648 to 2147483647, not 1.5, at offset 6"},
      {Error::jsonWrongKind(6, "dx", JsonKind::number, std::string(32, '9')),
       "\"dx\" must be an integer from -2147483648 to 2147483647, not " + std::string(32, '9') + ", at offset 6"},
      {Error::jsonWrongKind(6, "dx", JsonKind::number, std::string(33, '9')),
       "\"dx\" must be an integer from -2147483648 to 2147483647, not " + std::string(32, '9') + "..., at offset 6"},
      {Error(ErrorCode::moveWithoutOffsets), "move requires integer dx and dy"},
      {Error(ErrorCode::unsupportedType), "unsupported message type"},
      {Error(ErrorCode::downwardMove), "downward vertical movement is blocked"},
      {Error(ErrorCode::upwardTooFar, 6), "upward vertical movement exceeds 6 counts"},
      {Error(ErrorCode::horizontalTooFar, 24), "horizontal movement exceeds 24 counts"},
      {Error(ErrorCode::injectionUnsupported), "pointer injection is not supported on this system"},
      {Error(ErrorCode::eventNotInserted), "SendInput did not insert the event"},
  };
  for (const auto& c : cases) EXPECT_EQ(words(c.fault), c.text);
  EXPECT_FALSE(system.empty());
}

TEST(Error, KeepsItsCodeInAnyContext) {
  for (const Error& fault : {Error(ErrorCode::endOfInput), Error(ErrorCode::unexpectedEnd)}) {
    const Error inContext = fault.in(ErrorContext::readStandardInput);
    EXPECT_EQ(inContext.code(), fault.code());
    EXPECT_TRUE(inContext.endsInput());
  }
  EXPECT_FALSE(Error::system(5).in(ErrorContext::readStandardInput).endsInput());
  EXPECT_FALSE(Error::jsonCutOff(3).endsInput());  // a cut-off body is answered, not the end of the stream
  EXPECT_FALSE(Error());
  EXPECT_EQ(Error().code(), ErrorCode::none);
  EXPECT_EQ(Error::jsonSyntax(4, JsonPlace::afterKey, '1').offset(), 4u);
}

TEST(ErrorText, CutsTextAtItsRoom) {
  ErrorText text;
  const std::string filler(maximumErrorTextBytes - 2, 'x');
  text.append(filler).append("abcd").appendDecimal(std::uint64_t{7});
  EXPECT_EQ(text.view(), filler + "ab");
}

}  // namespace
}  // namespace nudge
