// Copying an error onto itself keeps it whole (the copy is a raw byte copy
// of the text, which must not run over itself).

#include <gtest/gtest.h>

#include "base/error.hpp"

namespace nudge {
namespace {

TEST(ErrorCopy, AssigningAnErrorToItselfKeepsKindAndText) {
  Error fault = Error::unexpectedEnd().wrapped("read standard input");
  Error& same = fault;
  fault = same;
  EXPECT_EQ(fault.kind(), ErrorKind::unexpectedEnd);
  EXPECT_EQ(fault.text(), "read standard input: unexpected end of input");
}

}  // namespace
}  // namespace nudge
