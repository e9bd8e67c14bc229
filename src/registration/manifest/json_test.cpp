/*
 * Checks the JSON writer and reader through their public functions. A text written by
 * appendJsonString must come back unchanged from parseJson, and a parsed tree is walked by hand.
 * The other tests are mostly tables of documents: some must fail with a given piece of error text,
 * often with the byte offset, and some must fail under the strict rules but pass once one rule is
 * switched on.
 */
#include "registration/manifest/json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace nudge::registration {
namespace {

TEST(JsonString, EscapesWhatJsonRequiresAndKeepsUtf8) {
  // The text with control characters is given its length, 26, because a plain literal would end at
  // the embedded NUL. It is written as two literals because "\x07" directly before "del" would
  // take the d and the e as more hex digits.
  const struct {
    std::string text, json;
  } cases[] = {
      {R"(C:\Users\Zoë Ålund\nudge\nudge-host.exe)", R"("C:\\Users\\Zoë Ålund\\nudge\\nudge-host.exe")"},
      {R"(\\server\share\a "quoted" name)", R"("\\\\server\\share\\a \"quoted\" name")"},
      {"/home/用户/my host/nudge-host", "\"/home/用户/my host/nudge-host\""},
      {std::string("tab\tnew\nline\rnul\0bell\x07"
                   "del\x7f",
                   26),
       R"("tab\tnew\nline\rnul\u0000bell\u0007del\u007f")"},
      {"", R"("")"},
  };
  for (const auto& c : cases) {
    std::string json;
    appendJsonString(json, c.text);
    EXPECT_EQ(json, c.json);
    // And every one reads back as the same text.
    auto read = parseJson(json);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->text, c.text);
  }
}

TEST(JsonReader, ReadsATree) {
  auto value = parseJson(R"( {"a": [1, -2.5e1, true, null, "\u00e9\ud83d\ude00\/"], "b": {}, "a": false} )");
  ASSERT_TRUE(value) << value.error();
  ASSERT_EQ(value->kind, JsonValue::Kind::object);
  // Both members named "a" stay in the tree, in document order, so the count is three; member() is
  // what picks the last.
  ASSERT_EQ(value->members.size(), 3u);
  const JsonValue& list = value->members[0].second;
  ASSERT_EQ(list.items.size(), 5u);
  EXPECT_EQ(list.items[1].number, -25);
  EXPECT_TRUE(list.items[2].boolean);
  EXPECT_EQ(list.items[3].kind, JsonValue::Kind::null);
  EXPECT_EQ(list.items[4].text, "é😀/");
  // A repeated key reads as its last value.
  EXPECT_EQ(value->member("a")->kind, JsonValue::Kind::boolean);
  EXPECT_EQ(value->member("missing"), nullptr);
}

TEST(JsonReader, RefusesWhatIsNotJson) {
  // Offsets count bytes from 0 and name the byte where reading stopped: in {"name": "x",} the
  // comma is byte 12 and the brace after it byte 13. A number out of range is named by its first
  // byte instead.
  const struct {
    std::string document, fault;
  } cases[] = {
      {"", "at byte 0: the text ends where a value should be"},
      {R"({"name": "x",})", "at byte 13: a member's name should be a string"},
      {R"({"name" "x"})", "at byte 8: ':' should follow"},
      {R"({"a": 1} x)", "at byte 9: text after the value"},
      {R"(["a)", "the text ends inside a string"},
      {"[\"a\nb\"]", "at byte 3: a control character"},
      {R"(["\ud800"])", "a lone surrogate"},
      {R"(["\x"])", "at byte 3: unknown escape"},
      {"[01]", "',' or ']' should follow"},
      {"[-]", "a number needs digits"},
      {"[1.]", "a fraction needs digits"},
      {"'a'", "not a JSON value"},
      {std::string(maximumJsonDepth + 1, '['), "nested too deeply"},
      // A number a double cannot hold is not 0.
      {"[1e400]", "at byte 1: a number beyond the range of a double"},
      {"[-1e999]", "at byte 1: a number beyond the range of a double"},
      // A faulty escape after a high surrogate is named where it is.
      {R"(["\ud83d\u12x4"])", "at byte 12: \\u needs four hex digits"},
      {R"(["\ud83d\u12"])", "at byte 12: \\u needs four hex digits"},
      {R"(["\ud83d\u0041"])", "a lone surrogate"},
      {R"(["\ud83dx"])", "a lone surrogate"},
  };
  for (const auto& c : cases) {
    auto value = parseJson(c.document);
    // error() may be called only when there is no value, so a document that parses has to end the
    // test here.
    ASSERT_FALSE(value) << c.document;
    EXPECT_NE(value.error().find(c.fault), std::string::npos) << c.document << ": " << value.error();
  }
  // The limit itself is allowed: 64 nested arrays pass, where 65 opening brackets fail above.
  EXPECT_TRUE(parseJson(std::string(maximumJsonDepth, '[') + std::string(maximumJsonDepth, ']')));
}

TEST(JsonReader, StringsAreUtf8UnderEveryRule) {
  const JsonRules lenient{
      .comments = true, .trailingCommas = true, .newlinesInStrings = true, .xEscapes = true, .byteOrderMark = true};
  // In order: a byte UTF-8 does not use, an overlong NUL, the surrogate U+D800, U+110000 just past
  // the last code point, and a three-byte sequence cut short.
  for (const char* document :
       {"[\"\xff\"]", "{\"\xc0\x80\": 1}", "[\"\xed\xa0\x80\"]", "[\"\xf4\x90\x80\x80\"]", "[\"\xe2\x82\"]"}) {
    SCOPED_TRACE(document);
    for (const JsonRules& rules : {JsonRules{}, lenient}) {
      auto value = parseJson(document, rules);
      ASSERT_FALSE(value);
      EXPECT_NE(value.error().find("a byte that is not UTF-8 inside a string"), std::string::npos) << value.error();
    }
  }
  // U+FFFF is a noncharacter but well-formed UTF-8, so it passes, as does a four-byte sequence.
  auto value = parseJson("[\"\xef\xbf\xbf\xf0\x9f\x98\x80\"]");
  ASSERT_TRUE(value) << value.error();
  EXPECT_EQ(value->items.at(0).text, "\xef\xbf\xbf\xf0\x9f\x98\x80");
}

TEST(JsonReader, WhatEachRuleAdds) {
  const struct {
    std::string document;
    JsonRules rules;
    std::string text;  // of the first item
  } cases[] = {
      {"// a\n[/* b */\"x\" // c\n] /* d */", {.comments = true}, "x"},
      {"[\"x\",]", {.trailingCommas = true}, "x"},
      {"[{\"a\": 1,}, 2,]", {.trailingCommas = true}, ""},
      {"[\"a\nb\rc\"]", {.newlinesInStrings = true}, "a\nb\rc"},
      {R"(["\x41\xe9"])", {.xEscapes = true}, "A\xc3\xa9"},
      {"\xef\xbb\xbf[\"x\"]", {.byteOrderMark = true}, "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.document);
    // Without its rule the document has to fail, which shows that the rule, and nothing else, lets
    // it in.
    EXPECT_FALSE(parseJson(c.document));
    auto value = parseJson(c.document, c.rules);
    ASSERT_TRUE(value) << value.error();
    EXPECT_EQ(value->items.at(0).text, c.text);
  }
  // And what none of them takes.
  const JsonRules all{.comments = true,
                      .trailingCommas = true,
                      .newlinesInStrings = true,
                      .xEscapes = true,
                      .byteOrderMark = true,
                      .maximumDepth = 3};
  // Comments must be closed, a trailing comma needs an element before it, \x needs two digits, and
  // one byte order mark is skipped, not two. The last document is four deep where the rules allow
  // three.
  for (const char* document : {"[,]", "{,}", "[1,,]", "[1] /*", "[\"\t\"]", "[\"\\v\"]", "[\"\\x4\"]", "/ []",
                               "\xef\xbb\xbf\xef\xbb\xbf[]", "[[[[]]]]"}) {
    SCOPED_TRACE(document);
    EXPECT_FALSE(parseJson(document, all));
  }
  // Only containers count towards the depth, so the number inside the third array adds no level.
  EXPECT_TRUE(parseJson("[[[1]]]", all));
}

}  // namespace
}  // namespace nudge::registration
