#include "base/error.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

namespace nudge {
namespace {

// The text of every fault is tested in one table, src/host/fault-texts_test.cpp.

TEST(Error, KeepsItsCodeInAnyContext) {
  for (const Error& fault : {Error(BaseFault::endOfInput), Error(BaseFault::unexpectedEnd)}) {
    const Error inContext = fault.in(ErrorContext::readStandardInput);
    EXPECT_EQ(inContext.code(), fault.code());
    EXPECT_TRUE(inContext.endsInput());
  }
  EXPECT_FALSE(Error::system(5).in(ErrorContext::readStandardInput).endsInput());
  EXPECT_FALSE(Error());
  EXPECT_EQ(Error().code(), FaultCode());
  EXPECT_NE(Error::system(0).code(), FaultCode());
  EXPECT_EQ(Error(BaseFault::nothingWritten).at(4).offset(), 4u);
}

// Results carry errors by value: an error is 32 bytes at most, whatever its detail.
TEST(Error, IsSmall) { EXPECT_LE(sizeof(Error), 32u); }

TEST(Error, CopiesAndMovesItsDetail) {
  const Error original = Error(BaseFault::system, 7).at(3).in(ErrorContext::writeStandardError).withDetail("detail");
  Error copy = original;
  EXPECT_EQ(copy.detail(), "detail");
  EXPECT_NE(copy.detail().data(), original.detail().data());
  EXPECT_EQ(std::pair(copy.number(), copy.offset()), std::pair(std::uint64_t{7}, std::size_t{3}));
  EXPECT_EQ(copy.context(), ErrorContext::writeStandardError);

  Error moved = std::move(copy);
  EXPECT_EQ(moved.detail(), "detail");
  copy = moved;
  EXPECT_EQ(copy.detail(), "detail");
  copy = Error();
  EXPECT_EQ(copy.detail(), "");

  EXPECT_EQ(Error(BaseFault::system).withDetail(std::string(1000, 'x')).detail(), std::string(maximumDetailBytes, 'x'));
  EXPECT_EQ(Error(BaseFault::system).withDetail("").detail(), "");
}

TEST(ErrorText, CutsTextAtItsCapacity) {
  ErrorText text;
  const std::string filler(maximumErrorTextBytes - 2, 'x');
  text.append(filler).append("abcd").appendDecimal(std::uint64_t{7});
  EXPECT_EQ(text.view(), filler + "ab");
}

}  // namespace
}  // namespace nudge
