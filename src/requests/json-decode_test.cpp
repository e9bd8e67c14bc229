#include "requests/json-decode.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "requests/faults.hpp"

namespace nudge {
namespace {

using namespace std::string_literals;

// A fault in the JSON text itself, as opposed to well-formed JSON holding a
// value of the wrong kind for a request.
bool isSyntaxFault(const Error& fault) {
  return fault.code() == RequestFault::jsonSyntax || fault.code() == RequestFault::jsonCutOff ||
         fault.code() == RequestFault::jsonTooDeep;
}

std::string described(const Error& fault) { return std::string(describe(fault).view()); }

std::string shown(std::string_view body) { return ::testing::PrintToString(std::string(body.substr(0, 80))); }

const std::string replacement = "\xEF\xBF\xBD";

TEST(DecodeRequest, FillsFieldsFromAcceptedBodies) {
  const std::optional<std::int32_t> absent;
  struct Case {
    std::string body;
    std::string id, type;
    std::optional<std::int32_t> dx, dy;
  } cases[] = {
      {"null", "", "", absent, absent},
      {" \t\r\nnull\n", "", "", absent, absent},
      {"{}", "", "", absent, absent},
      {R"({"id":"7","type":"move","dx":-3,"dy":-2})", "7", "move", -3, -2},
      {" {\n\t\"id\" : \"7\" ,\r\n\"dy\":0 } ", "7", "", absent, 0},
      // Keys match exactly or else ignoring letter case; others are ignored
      // whatever their (well-formed) values.
      {R"({"Id":"x","TYPE":"ping"})", "x", "ping", absent, absent},
      {R"({"ID":"b","Type":"ping","DX":1,"dY":-1})", "b", "ping", 1, -1},
      {R"({"i\u0044":"z","\u0074ype":"move"})", "z", "move", absent, absent},
      {R"({"idx":5,"i":true,"types":[1,{"dx":null}],"":{},"d x":1.5,"dx ":"s"})", "", "", absent, absent},
      // Repeated keys apply in order: null leaves a text alone but takes an
      // offset away.
      {R"({"id":"x","dx":1,"dx":null,"dy":0})", "x", "", absent, 0},
      {R"({"dx":null,"dx":5,"DX":6})", "", "", 6, absent},
      {R"({"id":"a","id":null,"type":"ping","TYPE":null})", "a", "ping", absent, absent},
      {R"({"id":"a","ID":"b","iD":"c"})", "c", "", absent, absent},
      {R"({"id":"x\n","ID":"\u0062","type":"\u00e9","type":"t"})", "b", "t", absent, absent},
      {R"({"xxxxx\u0069\u0064":"no","\u0069\u0064\u0073":"no"})", "", "", absent, absent},
      // Offsets: integer literals within 32 bits; -0 is 0.
      {R"({"dx":-0,"dy":0})", "", "", 0, 0},
      {R"({"dx":2147483647,"dy":-2147483648})", "", "", 2147483647, -2147483647 - 1},
      {R"({"dx":-7,"dy":-6,"dx":0})", "", "", 0, -6},
  };
  for (const auto& c : cases) {
    request decoded;
    const Error fault = decodeRequest(c.body, decoded);
    EXPECT_FALSE(fault) << shown(c.body) << ": " << described(fault);
    EXPECT_EQ(decoded.ID, c.id) << shown(c.body);
    EXPECT_EQ(decoded.Type, c.type) << shown(c.body);
    EXPECT_EQ(decoded.DX, c.dx) << shown(c.body);
    EXPECT_EQ(decoded.DY, c.dy) << shown(c.body);
  }
}

TEST(DecodeRequest, DecodesTextsWithEscapesAndReplacements) {
  struct Case {
    std::string json;  // the value of "id", quotes included
    std::string text;
  } cases[] = {
      {R"("a\"b\\c\/d\b\f\n\r\t")", "a\"b\\c/d\b\f\n\r\t"},
      {R"("\u0041\u00e9\u20AC")", "A\xC3\xA9\xE2\x82\xAC"},
      {R"("a\u0000b")", "a\0b"s},
      {"\"\xC3\xA9\xF0\x9F\x98\x80\x7F\"", "\xC3\xA9\xF0\x9F\x98\x80\x7F"},
      // A valid surrogate pair is one code point; each unpaired one is U+FFFD.
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("\ud800")", replacement},
      {R"("\udc00x")", replacement + "x"},
      {R"("\ud800\u0041")", replacement + "A"},
      {R"("\ud800\ud800\udc00")", replacement + "\xF0\x90\x80\x80"},
      {R"("\ude00\ud83d")", replacement + replacement},
      {R"("\ud800\n")", replacement + "\n"},
      // Every byte that is not part of valid UTF-8 is one U+FFFD.
      {"\"a\xFF"
       "b\"",
       "a" + replacement + "b"},
      {"\"\xE2\x82\"", replacement + replacement},
      {"\"\xE2\x82\\u0041\"", replacement + replacement + "A"},
      {"\"\x80\"", replacement},
      {"\"\xC0\xAF\"", replacement + replacement},                                      // overlong
      {"\"\xE0\x80\xAF\"", replacement + replacement + replacement},                    // overlong
      {"\"\xF0\x80\x80\xAF\"", replacement + replacement + replacement + replacement},  // overlong
      {"\"\xED\xA0\x80\"", replacement + replacement + replacement},                    // surrogate
      {"\"\xF4\x90\x80\x80\"", replacement + replacement + replacement + replacement},  // above U+10FFFF
      {"\"\xF0\x9F\x98\"", replacement + replacement + replacement},                    // cut off
      {"\"\xC3\xA9\xE9\"", "\xC3\xA9" + replacement},
  };
  for (const auto& c : cases) {
    for (const std::string& body : {R"({"id":)" + c.json + "}", R"({"type":)" + c.json + "}"}) {
      request decoded;
      const Error fault = decodeRequest(body, decoded);
      EXPECT_FALSE(fault) << shown(body) << ": " << described(fault);
      EXPECT_EQ(decoded.ID + decoded.Type, c.text) << shown(body);
    }
  }
}

// Long texts are decoded in pieces and plain runs a word at a time: every
// kind of piece must come out whole wherever it falls against those
// boundaries, and a key that outgrows any field name names none.
TEST(DecodeRequest, DecodesLongTextsWhole) {
  const std::string unitJson = R"(plain text \n\"\u00e9\ud83d\ude00)"
                               "\xC3\xA9\xE2\x82\xAC\xFF"
                               R"(\ud800<)";
  const std::string unitText =
      "plain text \n\"\xC3\xA9\xF0\x9F\x98\x80\xC3\xA9\xE2\x82\xAC" + replacement + replacement + "<";
  for (std::size_t shift = 0; shift < 9; ++shift) {
    std::string json(shift, 'x'), text(shift, 'x');
    while (json.size() < 20000) {
      json += unitJson;
      text += unitText;
    }
    request decoded;
    const std::string body = R"({"type":")" + json + R"(","id":")" + json + R"(",")" + json + R"(":1})";
    const Error fault = decodeRequest(body, decoded);
    EXPECT_FALSE(fault) << described(fault);
    EXPECT_EQ(decoded.ID, text) << "shifted by " << shift;
    EXPECT_EQ(decoded.Type, text) << "shifted by " << shift;
    EXPECT_FALSE(decoded.DX || decoded.DY);
  }
}

TEST(DecodeRequest, TellsSyntaxFaultsFromValuesOfTheWrongKind) {
  enum Kind { syntax, wrongKind };
  struct Case {
    std::string body;
    Kind kind;
    std::size_t offset;
  } cases[] = {
      // Not one well-formed JSON value.
      {"", syntax, 0},
      {" \t\r\n", syntax, 4},
      {R"({"type":"ping"}x)", syntax, 15},
      {"{} {}", syntax, 3},
      {R"({"a":1}})", syntax, 7},
      {R"({"id":"c")", syntax, 9},
      {R"({"id":"c)", syntax, 8},
      {R"({"id")", syntax, 5},
      {"\xEF\xBB\xBF{}", syntax, 0},  // byte-order mark
      {"\"\"", wrongKind, 0},
      {"nul", syntax, 3},
      {"nulL", syntax, 3},
      {"NULL", syntax, 0},
      {"{'id':1}", syntax, 1},
      {R"({"a" 1})", syntax, 5},
      {R"({"a":1,})", syntax, 7},
      {R"({"a":1 "b":2})", syntax, 7},
      {R"({"a":[1,]})", syntax, 8},
      {R"({"a":[1 2]})", syntax, 8},
      {R"({"a":[1,2}})", syntax, 9},
      {R"({"a":{"b"}})", syntax, 9},
      {R"({"a":tru})", syntax, 8},
      {"{\"id\":\"a\x01\"}", syntax, 8},  // raw control character
      {"{\"id\":\"a\tb\"}", syntax, 8},
      {R"({"id":"\x"})", syntax, 8},
      {R"({"id":"\u12G4"})", syntax, 11},
      {R"({"id":"\u12"})", syntax, 11},
      {R"({"dx":01})", syntax, 7},
      {R"({"dx":-})", syntax, 7},
      {R"({"dx":+1})", syntax, 6},
      {R"({"dx":.5})", syntax, 6},
      {R"({"dx":1.})", syntax, 8},
      {R"({"dx":1e})", syntax, 8},
      {R"({"dx":1e+})", syntax, 9},
      {R"({"dx":0x10})", syntax, 7},
      {R"({"x":-Infinity})", syntax, 6},
      {R"({"x":NaN})", syntax, 5},
      // Well-formed, but not a request.
      {"[]", wrongKind, 0},
      {R"("ping")", wrongKind, 0},
      {" 5 ", wrongKind, 1},
      {"true", wrongKind, 0},
      {R"({"id":5,"type":"ping"})", wrongKind, 6},
      {R"({"type":true})", wrongKind, 8},
      {R"({"ID":{"a":1}})", wrongKind, 6},
      {R"({"id":["x"]})", wrongKind, 6},
      {R"({"dx":"3"})", wrongKind, 6},
      {R"({"dx":3.0})", wrongKind, 6},
      {R"({"dx":1e2})", wrongKind, 6},
      {R"({"dx":1E+2})", wrongKind, 6},
      {R"({"dy":-0.0})", wrongKind, 6},
      {R"({"dx":2147483648})", wrongKind, 6},
      {R"({"dx":-2147483649})", wrongKind, 6},
      {R"({"dx":99999999999999999999999999999999999999999})", wrongKind, 6},
      {R"({"dx":true})", wrongKind, 6},
      {R"({"DY":[]})", wrongKind, 6},
      // The first value of the wrong kind is reported...
      {R"({"dx":1.5,"id":5})", wrongKind, 6},
      {R"({"type":"move","dx":1,"dy":7.5,"dx":"a"})", wrongKind, 27},
      // ...unless the body is not well-formed anywhere at all.
      {R"({"id":5,"dx":1.5,})", syntax, 17},
      {R"({"id":5} x)", syntax, 9},
      {"[1,2", syntax, 4},
      {R"("abc)", syntax, 4},
  };
  for (const auto& c : cases) {
    request decoded;
    const Error fault = decodeRequest(c.body, decoded);
    ASSERT_TRUE(fault) << shown(c.body);
    EXPECT_EQ(isSyntaxFault(fault), c.kind == syntax) << shown(c.body) << ": " << described(fault);
    EXPECT_EQ(fault.code() == RequestFault::jsonWrongKind, c.kind == wrongKind)
        << shown(c.body) << ": " << described(fault);
    EXPECT_EQ(fault.offset(), c.offset) << shown(c.body) << ": " << described(fault);
  }
}

// What a fault's message is made of: where the reader was, the byte it
// met, the letter it expected; the key as written, what was found.
TEST(DecodeRequest, NamesTheFaultAndWhereItIs) {
  struct Syntax {
    std::string body;
    std::size_t offset;
    JsonPlace place;
    char found, expected;
  } syntaxCases[] = {
      {R"({"type":"ping"}x)", 15, JsonPlace::afterTopLevelValue, 'x', 0},
      {"{\"id\":\"\xFF\x01\"}", 8, JsonPlace::stringLiteral, '\x01', 0},
      {"x", 0, JsonPlace::beginningOfValue, 'x', 0},
      {"{'id':1}", 1, JsonPlace::beginningOfKey, '\'', 0},
      {R"({"a" 1})", 5, JsonPlace::afterKey, '1', 0},
      {R"({"a":1 "b":2})", 7, JsonPlace::afterMember, '"', 0},
      {R"([1 2])", 3, JsonPlace::afterArrayElement, '2', 0},
      {R"({"id":"\x"})", 8, JsonPlace::stringEscape, 'x', 0},
      {R"({"id":"\u12G4"})", 11, JsonPlace::unicodeEscape, 'G', 0},
      {R"({"dx":-})", 7, JsonPlace::numberLiteral, '}', 0},
      {R"({"dx":1.})", 8, JsonPlace::afterDecimalPoint, '}', 0},
      {R"({"x":1e+})", 8, JsonPlace::exponent, '}', 0},
      {R"({"a":tru})", 8, JsonPlace::literalTrue, '}', 'e'},
      {"[fAlse]", 2, JsonPlace::literalFalse, 'A', 'a'},
      {"nulL", 3, JsonPlace::literalNull, 'L', 'l'},
  };
  for (const auto& c : syntaxCases) {
    request decoded;
    const Error fault = decodeRequest(c.body, decoded);
    ASSERT_EQ(fault.code(), RequestFault::jsonSyntax) << shown(c.body) << ": " << described(fault);
    EXPECT_EQ(fault.offset(), c.offset) << shown(c.body);
    const JsonSyntax syntax = jsonSyntaxOf(fault);
    EXPECT_EQ(syntax.place, c.place) << shown(c.body);
    EXPECT_EQ(syntax.found, static_cast<unsigned char>(c.found)) << shown(c.body);
    EXPECT_EQ(syntax.expected, c.expected) << shown(c.body);
  }

  struct WrongKind {
    std::string body;
    std::size_t offset;
    std::string key;
    JsonKind found;
    std::string number;
    bool cut;
  } wrongKindCases[] = {
      {R"({"Dx":"3"})", 6, "Dx", JsonKind::string, "", false},
      {R"({"\u0069D":{}})", 11, "iD", JsonKind::object, "", false},
      {R"({"TYPE":[1]})", 8, "TYPE", JsonKind::array, "", false},
      {R"({"dy":false})", 6, "dy", JsonKind::boolean, "", false},
      {R"({"dy":-1.5e3})", 6, "dy", JsonKind::number, "-1.5e3", false},
      {R"({"dx":)" + std::string(40, '9') + "}", 6, "dx", JsonKind::number, std::string(32, '9'), true},
      {" 5 ", 1, "", JsonKind::number, "", false},
      {R"("x")", 0, "", JsonKind::string, "", false},
      {"true", 0, "", JsonKind::boolean, "", false},
  };
  for (const auto& c : wrongKindCases) {
    request decoded;
    const Error fault = decodeRequest(c.body, decoded);
    ASSERT_EQ(fault.code(), RequestFault::jsonWrongKind) << shown(c.body) << ": " << described(fault);
    EXPECT_EQ(fault.offset(), c.offset) << shown(c.body);
    const JsonWrongKind wrong = jsonWrongKindOf(fault);
    EXPECT_EQ(wrong.key, c.key) << shown(c.body);
    EXPECT_EQ(wrong.found, c.found) << shown(c.body);
    EXPECT_EQ(wrong.number, c.number) << shown(c.body);
    EXPECT_EQ(wrong.numberCut, c.cut) << shown(c.body);
  }
}

std::string nested(std::size_t levels, std::string_view open, std::string_view inner, std::string_view close) {
  std::string body;
  body.reserve(levels * (open.size() + close.size()) + inner.size());
  for (std::size_t i = 0; i < levels; ++i) body += open;
  body += inner;
  for (std::size_t i = 0; i < levels; ++i) body += close;
  return body;
}

// Deep bodies are checked without recursion, which would overflow the 1 MiB
// stack of a Windows main thread long before 10000 levels.
TEST(DecodeRequest, AcceptsNestingUpToTheLimitAndNoDeeper) {
  struct Case {
    std::string body;
    bool tooDeep;
    std::size_t offset;  // of the bracket that goes too deep
  } cases[] = {
      {nested(maximumNestingDepth, "[", "", "]"), false, 0},
      {nested(maximumNestingDepth + 1, "[", "", "]"), true, maximumNestingDepth},
      {"{\"x\":" + nested(maximumNestingDepth - 1, "[", "", "]") + "}", false, 0},
      {"{\"x\":" + nested(maximumNestingDepth, "[", "", "]") + "}", true, 5 + maximumNestingDepth - 1},
      {nested(maximumNestingDepth - 1, "{\"a\":", "{}", "}"), false, 0},
      {nested(maximumNestingDepth, "{\"a\":", "{}", "}"), true, 5 * maximumNestingDepth},
      {nested(maximumNestingDepth / 2, "[{\"b\":", "0", "}]"), false, 0},
      {std::string(65536, '['), true, maximumNestingDepth},
      {"{\"id\":" + std::string(65530, '['), true, 6 + maximumNestingDepth - 1},
  };
  for (const auto& c : cases) {
    request decoded;
    const Error fault = decodeRequest(c.body, decoded);
    if (c.tooDeep) {
      ASSERT_TRUE(fault) << c.body.size();
      EXPECT_EQ(fault.code(), RequestFault::jsonTooDeep) << described(fault);
      EXPECT_EQ(fault.number(), maximumNestingDepth);
      EXPECT_EQ(fault.offset(), c.offset) << described(fault);
    } else {
      // Within the limit the body is well-formed; a top-level array is still
      // not a request.
      EXPECT_FALSE(fault && isSyntaxFault(fault)) << c.body.size() << ": " << described(fault);
    }
  }
}

// A body cut off anywhere before its last byte is a decoding fault, never a
// request: the reader must notice the end of input at every point where it
// still needs a byte (inside a key, a string, an escape, a number, a literal,
// between tokens, at any depth). Bodies are copied into buffers of exactly
// their size, so a read past the end shows up under the sanitizers.
constexpr std::string_view cutOffBodies[] = {
    R"({"id":"a\u00e9\ud83d\ude00\n","type":"move","dx":-1,"dy":0})",
    R"( {"x":[1.5e+3,-0.25E-2,0,true,false,null,{},[],{"k":"v"}],"Type":null,"DX":12} )",
    "{\"id\":\"\xC3\xA9\xF0\x9F\x98\x80\",\"type\":\"ping\",\"\\u0069d\":\"b\"}",
};

TEST(DecodeRequest, FindsEveryProperPrefixCutOff) {
  for (std::string_view body : cutOffBodies) {
    SCOPED_TRACE(body);
    {
      request decoded;
      const Error fault = decodeRequest(body, decoded);
      ASSERT_FALSE(fault) << describe(fault).view();
    }
    // The trailing space of the second body makes its last prefix whole.
    const std::size_t last = body.back() == ' ' ? body.size() - 1 : body.size();
    for (std::size_t size = 0; size < last; ++size) {
      auto copy = std::make_unique<char[]>(size);
      body.copy(copy.get(), size);
      request decoded;
      EXPECT_TRUE(decodeRequest({copy.get(), size}, decoded)) << "accepted the first " << size << " bytes";
    }
  }
}

// The public JSONTestSuite parsing corpus: y_ files are well-formed JSON, n_
// files are not, and i_ files are decided by this reader's own rules.
TEST(DecodeRequest, FollowsTheJsonParsingCorpus) {
  const std::filesystem::path directory = std::filesystem::path(NUDGE_TEST_DATA) / "JSONTestSuite" / "test_parsing";
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(directory))
    if (entry.path().extension() == ".json") files.push_back(entry.path());
  std::ranges::sort(files);
  ASSERT_GE(files.size(), 300u) << directory;

  for (const auto& path : files) {
    const std::string name = path.filename().string();
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << name;
    const std::string body{std::istreambuf_iterator<char>(in), {}};

    bool wellFormed;
    if (name.starts_with("y_")) {
      wellFormed = true;
    } else if (name.starts_with("n_")) {
      wellFormed = false;
    } else {
      // Invalid UTF-8, unpaired surrogates, huge numbers and 500 levels are
      // fine; a byte-order mark or UTF-16 text is not.
      std::string lower = name;
      std::ranges::transform(lower, lower.begin(),
                             [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
      wellFormed = lower.find("bom") == std::string::npos && lower.find("utf16") == std::string::npos &&
                   lower.find("utf-16") == std::string::npos;
    }
    // Alone, and as the value of a member that is ignored, of a text field
    // and of an offset, where the reader takes other paths.
    for (const std::string& wrapped :
         {body, "{\"x\":" + body + "}", "{\"id\":" + body + "}", "{\"dx\":" + body + "}"}) {
      request decoded;
      const Error fault = decodeRequest(wrapped, decoded);
      if (wellFormed)
        EXPECT_FALSE(fault && isSyntaxFault(fault))
            << name << " in " << wrapped.substr(0, 6) << ": " << described(fault);
      else
        EXPECT_TRUE(fault && isSyntaxFault(fault))
            << name << " in " << wrapped.substr(0, 6) << ": " << (fault ? described(fault) : "accepted");
    }
  }
}

}  // namespace
}  // namespace nudge
