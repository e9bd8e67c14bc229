/*
 * Runs install against a fresh temporary folder, with a program path that has no Unicode form, and
 * expects statusRefused, a message that gives the reason and an untouched folder.
 */
#include "registration/command/commands.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "registration/system/paths.hpp"

namespace nudge::registration {
namespace {

// A name that is not Unicode text: a byte that is not UTF-8 where names are
// bytes, a lone surrogate where they are UTF-16.
template <typename Unit>
std::basic_string<Unit> notText() {
  if constexpr (sizeof(Unit) == 1)
    return "bin\xFF";
  else
    return {Unit('b'), Unit('i'), Unit('n'), static_cast<Unit>(0xD800)};
}

TEST(Install, AHostPathThatIsNotTextIsRefusedBeforeAnythingIsWritten) {
  const auto root = std::filesystem::temp_directory_path() /
                    ("nudge-commands-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::filesystem::create_directories(root);
  const std::string rootText = utf8(root);
  // With no --host set, install looks for the host beside this program path. That folder is never
  // created: hostPath tests whether the path is text before it tests whether the file exists, so
  // the refusal is about the name.
  const Context context{{rootText, "", rootText, "", ""},
                        root / notText<std::filesystem::path::value_type>() / "nudge-register"};
  Options options;
  options.command = Command::install;
  options.chromeExtensions = {std::string(32, 'a')};
  options.browsers = {Browser::chrome};
  std::string said;
  Output output{[&](std::string_view text) { said += text; }, [&](std::string_view text) { said += text; }};
  EXPECT_EQ(install(options, context, output), statusRefused);
  EXPECT_NE(said.find("is not Unicode text"), std::string::npos) << said;
  EXPECT_TRUE(std::filesystem::is_empty(root));
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace nudge::registration
