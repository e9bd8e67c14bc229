#include "base/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace nudge::utf8 {
namespace {

TEST(Utf8, TextIsCheckedWhole) {
  for (std::string_view good : {"", "/home/zoë/用户/😀", "\x7f"}) EXPECT_TRUE(isValid(good)) << good;
  for (std::string_view bad :
       {"\xff", "zo\xc3", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xc3(", "\x80"})
    EXPECT_FALSE(isValid(bad)) << bad;
}

TEST(Utf8, DecodeUndoesEncode) {
  for (char32_t code : {U'\0', U'A', U'\x7f', U'é', U'\x7ff', U'用', U'\xfffd', U'😀', U'\x10ffff'}) {
    char encoded[4];
    const std::string_view sequence(encoded, encode(code, encoded));
    EXPECT_EQ(sequenceLength(sequence), sequence.size());
    EXPECT_EQ(decode(sequence), code);
  }
}

TEST(Utf8, Hex4ReadsFourDigitsOfEitherCase) {
  EXPECT_EQ(hex4("00e9"), 0xE9);
  EXPECT_EQ(hex4("D83Dmore"), 0xD83D);
  EXPECT_EQ(hex4("aBcD"), 0xABCD);
  for (std::string_view bad : {"", "123", "12g4", " 123", "-123"}) EXPECT_EQ(hex4(bad), -1) << bad;
}

}  // namespace
}  // namespace nudge::utf8
