#include "base/temporary-name.hpp"

#include <gtest/gtest.h>

namespace nudge {
namespace {

// Each byte picks one letter, the alphabet over again from byte 36 on.
TEST(TemporaryName, ADotAndOneLetterForEachByte) {
  EXPECT_EQ(temporaryNameSuffix({}), ".aaaaaaaaaaaa");
  EXPECT_EQ(temporaryNameSuffix({0, 1, 25, 26, 35, 36, 37, 71, 72, 252, 253, 255}), ".abz09ab9aabd");
}

}  // namespace
}  // namespace nudge
