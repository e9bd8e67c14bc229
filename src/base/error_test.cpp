#include "base/error.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace nudge {
namespace {

TEST(Error, KeepsItsKindWhenWrapped) {
  struct Case {
    Error error;
    ErrorKind kind;
    bool endsInput;
  } cases[] = {
      {Error::endOfInput(), ErrorKind::endOfInput, true},
      {Error::unexpectedEnd(), ErrorKind::unexpectedEnd, true},
      {Error::failure("broken"), ErrorKind::failure, false},
  };
  for (const auto& c : cases) {
    const Error wrapped = c.error.wrapped("read").wrapped("outer");
    EXPECT_EQ(wrapped.kind(), c.kind) << c.error.text();
    EXPECT_EQ(wrapped.endsInput(), c.endsInput) << c.error.text();
    EXPECT_EQ(wrapped.text(), "outer: read: " + std::string(c.error.text()));
  }
  EXPECT_FALSE(Error());
  EXPECT_EQ(Error().kind(), ErrorKind::none);
}

TEST(Error, CutsTextsAtItsCapacity) {
  const std::string filler(maximumErrorBytes + 10, 'x');
  Error error = Error::failure(filler.substr(0, maximumErrorBytes - 2));
  error.append("abcd").append("more").appendDecimal(std::uint64_t{7});
  EXPECT_EQ(error.text().size(), maximumErrorBytes);
  EXPECT_TRUE(error.text().ends_with("xxab"));
  EXPECT_EQ(Error::failure(filler).wrapped("context").text().size(), maximumErrorBytes);
  const Error copy = error;
  EXPECT_EQ(copy.text(), error.text());
}

TEST(Error, AppendsDecimalNumbers) {
  Error error = Error::failure("n=");
  error.appendDecimal(std::numeric_limits<std::int64_t>::min())
      .append(",")
      .appendDecimal(std::numeric_limits<std::uint64_t>::max())
      .append(",")
      .appendDecimal(std::int64_t{0});
  EXPECT_EQ(error.text(), "n=-9223372036854775808,18446744073709551615,0");
}

}  // namespace
}  // namespace nudge
