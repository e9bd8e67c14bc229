#include "registration/command/shown-text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace nudge::registration {
namespace {

TEST(ShownText, ControlCharactersAreEscapedAndTextIsKept) {
  const struct {
    std::string text, shown;
  } cases[] = {
      {"  host /usr/bin/nudge-host\n", "  host /usr/bin/nudge-host\n"},
      {"Zoë's 用户 C:\\Program Files\n", "Zoë's 用户 C:\\Program Files\n"},
      // A title change and a cursor move hidden in a manifest's path.
      {"/x\x1B]0;owned\x07/\x1B[2Jhost\n", "/x\\x1B]0;owned\\x07/\\x1B[2Jhost\n"},
      {"a\nb\r\tc\x7F\x08\n", "a\nb\\x0D\tc\\x7F\\x08\n"},
      // C1's CSI, as UTF-8 and as a lone byte that is not UTF-8.
      {"\xC2\x9B"
       "31m \x9B"
       "31m",
       "\\u009B31m \\x9B31m"},
  };
  for (const auto& example : cases) EXPECT_EQ(shownText(example.text), example.shown) << example.shown;
}

TEST(ShownText, ALineIsOneLineWhateverItHolds) {
  EXPECT_EQ(shownLine("  host /nonexistent\n  works: the host answers\tx\x1B"),
            "  host /nonexistent\\x0A  works: the host answers\\x09x\\x1B\n");
  EXPECT_EQ(shownText(shownLine("a\nb")), "a\\x0Ab\n");
}

}  // namespace
}  // namespace nudge::registration
