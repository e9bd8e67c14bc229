#include "requests/json-encode.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "pointer/faults.hpp"
#include "requests/faults.hpp"

namespace nudge {
namespace {

using namespace std::string_literals;

response make(std::string id, Error error = {}) {
  response value;
  value.ID = std::move(id);
  value.Error = error;
  return value;
}

// Checks the body, and that encode stays inside the buffer its bound asks for.
void expectEncoded(const response& value, std::string_view expected) {
  EXPECT_EQ(encodeResponse(value), expected);
  const ErrorText error = describe(value.Error);
  const std::size_t bound = encodedSizeBound(value, error.view());
  ASSERT_GE(bound, expected.size());
  std::vector<char> buffer(bound + 1, '#');
  EXPECT_EQ(encode(value, error.view(), std::span(buffer).first(bound)), expected.size());
  EXPECT_EQ(std::string_view(buffer.data(), expected.size()), expected);
  EXPECT_EQ(buffer.back(), '#') << "wrote past the bound";
}

TEST(EncodeResponse, WritesKeysInFieldOrderAndLeavesEmptyFieldsOut) {
  for (const char* id : {"", "7"}) {
    auto ping = make(id);
    ping.Protocol = 2;
    expectEncoded(ping, *id ? R"({"id":"7","ok":true,"protocol":2})" : R"({"ok":true,"protocol":2})");
  }

  auto refused = make("m", Error(PointerFault::horizontalTooFar, 24));
  refused.DX = 25;
  expectEncoded(refused, R"({"id":"m","ok":false,"error":"horizontal movement exceeds 24 counts","dx":25})");

  expectEncoded(make("", Error(RequestFault::unsupportedType)), R"({"ok":false,"error":"unsupported message type"})");
  expectEncoded(response{}, R"({"ok":true})");

  auto moved = make("u");
  moved.Sent = 1;
  moved.DY = -6;
  expectEncoded(moved, R"({"id":"u","ok":true,"sent":1,"dy":-6})");

  // Every field at once, at the ends of the integer ranges.
  auto full = make("i", Error(PointerFault::downwardMove));
  full.Sent = std::numeric_limits<std::int64_t>::min();
  full.DX = std::numeric_limits<std::int32_t>::min();
  full.DY = std::numeric_limits<std::int32_t>::max();
  full.Protocol = std::numeric_limits<std::int64_t>::max();
  expectEncoded(
      full,
      R"({"id":"i","ok":false,"error":"downward vertical movement is blocked","sent":-9223372036854775808,"dx":-2147483648,)"
      R"("dy":2147483647,"protocol":9223372036854775807})");
}

TEST(EncodeResponse, EscapesTexts) {
  struct Case {
    std::string text;
    std::string json;  // between the quotes
  } cases[] = {
      {"plain text/with slash", "plain text/with slash"},
      {"a\"b\\c", R"(a\"b\\c)"},
      {"\b\f\n\r\t", R"(\b\f\n\r\t)"},
      {"\x01\x1f\x0b"s + '\0', R"(\u0001\u001f\u000b\u0000)"},
      {"<a&b>", R"(\u003ca\u0026b\u003e)"},
      {"\x7F", "\x7F"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"\xE2\x80\xA8|\xE2\x80\xA9|\xE2\x80\xAA", R"(\u2028|\u2029|)"
                                                 "\xE2\x80\xAA"},
      // Every byte that is not part of valid UTF-8 becomes one \ufffd.
      {"a\xFF"
       "b",
       R"(a\ufffdb)"},
      {"\xE2\x82", R"(\ufffd\ufffd)"},
      {"\xE2\x82<", R"(\ufffd\ufffd\u003c)"},
      {"\xC0\xAF", R"(\ufffd\ufffd)"},
      {"\xE0\x80\xAF", R"(\ufffd\ufffd\ufffd)"},
      {"\xF0\x80\x80\xAF", R"(\ufffd\ufffd\ufffd\ufffd)"},
      {"\xED\xA0\x80", R"(\ufffd\ufffd\ufffd)"},
      {"\xF4\x90\x80\x80", R"(\ufffd\ufffd\ufffd\ufffd)"},
      {"\x80\xC3\xA9", R"(\ufffd)"
                       "\xC3\xA9"},
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    expectEncoded(make(c.text), std::string(R"({"id":")").append(c.json).append(R"(","ok":true})"));
  }
}

// An error's message is written as a text like the id.
TEST(EncodeResponse, EscapesTheWordsOfErrors) {
  expectEncoded(
      make("", jsonSyntax(1, JsonPlace::beginningOfKey, '\'')),
      R"({"ok":false,"error":"invalid JSON: invalid character '\\'' looking for beginning of object key string)"
      R"( at offset 1"})");
  expectEncoded(make("", jsonWrongKind(6, "Dx", JsonKind::string)),
                R"({"ok":false,"error":"invalid JSON: \"Dx\" must be an integer from -2147483648 to 2147483647, not)"
                R"( a string, at offset 6"})");
  const Error system = Error::system(13);
  const std::string message(describe(system).view());
  EXPECT_EQ(encodeResponse(make("", system)), R"({"ok":false,"error":")" + message + R"("})");
}

// Long texts with every kind of byte, in every position against the start
// of the text, come out whole and within the bound.
TEST(EncodeResponse, EscapesLongTextsWhole) {
  const std::string unitText = "plain text/\n\"<\x01\xC3\xA9\xE2\x80\xA8\xF0\x9F\x98\x80\xFF\xE2\x82";
  const std::string unitJson = R"(plain text/\n\"\u003c\u0001)"
                               "\xC3\xA9"
                               R"(\u2028)"
                               "\xF0\x9F\x98\x80"
                               R"(\ufffd\ufffd\ufffd)";
  for (std::size_t shift = 0; shift < 9; ++shift) {
    std::string text(shift, 'x'), json(shift, 'x');
    for (int i = 0; i < 300; ++i) {
      text += unitText;
      json += unitJson;
    }
    SCOPED_TRACE(shift);
    expectEncoded(make(text), R"({"id":")" + json + R"(","ok":true})");
  }
}

}  // namespace
}  // namespace nudge
