// A body cut off anywhere before its last byte is a decoding fault, never a
// request: the reader must notice the end of input at every point where it
// still needs a byte (inside a key, a string, an escape, a number, a literal,
// between tokens, at any depth). Bodies are copied into buffers of exactly
// their size, so a read past the end shows up under the sanitizers.

#include <memory>
#include <string_view>

#include <gtest/gtest.h>

#include "requests/json-decode.hpp"

namespace nudge {
namespace {

constexpr std::string_view wholeBodies[] = {
    R"({"id":"a\u00e9\ud83d\ude00\n","type":"move","dx":-1,"dy":0})",
    R"( {"x":[1.5e+3,-0.25E-2,0,true,false,null,{},[],{"k":"v"}],"Type":null,"DX":12} )",
    "{\"id\":\"\xC3\xA9\xF0\x9F\x98\x80\",\"type\":\"ping\",\"\\u0069d\":\"b\"}",
};

TEST(DecodeCutOff, EveryProperPrefixIsAFaultAndTheWholeBodyIsNot) {
  for (std::string_view body : wholeBodies) {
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

}  // namespace
}  // namespace nudge
