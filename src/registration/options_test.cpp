#include "registration/options.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace nudge::registration {
namespace {

const std::string chromeId = "abcdefghijklmnopabcdefghijklmnop";

std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> result;
  for (std::string word; in >> word;) result.push_back(word);
  return result;
}

std::string browserList(const Options& options) {
  std::string names;
  for (Browser browser : options.browsers) {
    if (!names.empty()) names += ',';
    names += browserName(browser);
  }
  return names;
}

TEST(ExtensionIds, ChromiumIdsAre32LettersAToP) {
  EXPECT_TRUE(isChromeExtensionId(chromeId));
  EXPECT_TRUE(isChromeExtensionId(std::string(32, 'p')));
  for (const std::string& bad : {std::string(31, 'a'), std::string(33, 'a'), std::string(31, 'a') + "q",
                                 std::string(31, 'a') + "A", std::string(31, 'a') + "1", std::string()})
    EXPECT_FALSE(isChromeExtensionId(bad)) << bad;
}

TEST(ExtensionIds, FirefoxIdsAreEmailLikeOrGuids) {
  for (std::string_view good :
       {"nudge@example.org", "my-addon_1.2@sub.example.org", "@example", "{12345678-9abc-DEF0-1234-56789abcdef0}"})
    EXPECT_TRUE(isFirefoxExtensionId(good)) << good;
  for (std::string_view bad :
       {"nudge", "nudge@", "a b@example.org", "nudge@exa mple", "a@b@c", "{12345678-9abc-def0-1234-56789abcdef}",
        "12345678-9abc-def0-1234-56789abcdef0", "{12345678-9abc-def0-1234-56789abcdefg}", ""})
    EXPECT_FALSE(isFirefoxExtensionId(bad)) << bad;
  EXPECT_TRUE(isFirefoxExtensionId(std::string(250, 'a') + "@b.cd"));
  EXPECT_FALSE(isFirefoxExtensionId(std::string(251, 'a') + "@b.cd"));
}

TEST(HostNames, FollowChromiumsRule) {
  for (std::string_view good : {"nudge.host", "com.example.nudge_2", "a"}) EXPECT_TRUE(isHostName(good)) << good;
  for (std::string_view bad : {"Nudge.host", ".nudge", "nudge.", "nudge..host", "nudge-host", "nudge host", ""})
    EXPECT_FALSE(isHostName(bad)) << bad;
}

TEST(Arguments, ChooseBrowsersAndValues) {
  const struct {
    std::string line, browsers;
  } cases[] = {
      // install: every browser an id was given for, by default
      {"install --chrome-extension " + chromeId, "chrome,chromium,edge,brave,vivaldi"},
      {"install --firefox-extension nudge@example.org", "firefox"},
      {"install --firefox-extension=nudge@example.org --chrome-extension=" + chromeId,
       "chrome,chromium,edge,brave,vivaldi,firefox"},
      {"install --chrome-extension " + chromeId +
           " --browser firefox --browser chromium --browser chromium"
           " --firefox-extension nudge@example.org",
       "chromium,firefox"},
      {"install --chrome-extension " + chromeId + " --browser chromium --user-data-dir /tmp/p --host /x/h", "chromium"},
      {"install --chrome-extension " + chromeId +
           " --firefox-extension nudge@example.org --browser chromium"
           " --browser firefox",
       "chromium,firefox"},
      {"uninstall", "chrome,chromium,edge,brave,vivaldi,firefox"},
      {"check --browser edge --name com.example.nudge", "edge"},
      {"check --user-data-dir /tmp/p", "chrome,chromium,edge,brave,vivaldi"},
  };
  for (const auto& c : cases) {
    auto options = parseArguments(words(c.line));
    ASSERT_TRUE(options) << c.line << ": " << options.error();
    EXPECT_EQ(browserList(*options), c.browsers) << c.line;
  }
  auto options = parseArguments(words("install --chrome-extension " + chromeId + " --chrome-extension " +
                                      std::string(32, 'p') + " --chrome-extension " + chromeId +
                                      " --name com.example.nudge --host relative/host --user-data-dir=/tmp/p"));
  ASSERT_TRUE(options) << options.error();
  EXPECT_EQ(options->command, Command::install);
  EXPECT_EQ(options->chromeExtensions, (std::vector<std::string>{chromeId, std::string(32, 'p')}));
  EXPECT_EQ(options->name, "com.example.nudge");
  EXPECT_EQ(options->host, "relative/host");
  EXPECT_EQ(options->userDataDir, "/tmp/p");
  EXPECT_EQ(parseArguments(words("check"))->name, "nudge.host");
  EXPECT_EQ(parseArguments(words("--version"))->command, Command::version);
  EXPECT_EQ(parseArguments(words("--help"))->command, Command::help);
}

TEST(Arguments, RefuseWithTheFix) {
  const struct {
    std::string line, refusal;
  } cases[] = {
      {"", "a command is missing"},
      {"register", "unknown command 'register'"},
      {"--version now", "--version takes no arguments"},
      {"install", "install needs at least one --chrome-extension ID or --firefox-extension ID"},
      {"install --chrome-extension abc", "'abc' is not a Chromium extension id: it has 32 letters a to p"},
      {"install --chrome-extension " + chromeId + "/", "is not a Chromium extension id"},
      {"install --firefox-extension nudge", "'nudge' is not a Firefox add-on id"},
      {"install --chrome-extension " + chromeId + " --browser opera", "unknown browser 'opera'"},
      {"install --chrome-extension " + chromeId + " --browser firefox",
       "--browser firefox needs --firefox-extension ID"},
      {"install --firefox-extension nudge@example.org --browser chrome",
       "--browser chrome needs --chrome-extension ID"},
      {"install --chrome-extension " + chromeId + " --firefox-extension a@b --browser chrome",
       "--firefox-extension is given, but --browser firefox is not"},
      {"install --chrome-extension " + chromeId + " --firefox-extension a@b --user-data-dir /p",
       "--firefox-extension has no use with --user-data-dir"},
      {"check --browser firefox --user-data-dir /p", "--user-data-dir is for Chromium-family browsers"},
      {"install --chrome-extension " + chromeId + " --name Nudge", "'Nudge' is not a host name browsers accept"},
      {"check --name a --name b", "--name is given twice"},
      {"install --chrome-extension " + chromeId + " --host", "--host needs a value"},
      {"uninstall --host /x", "--host belongs to install only"},
      {"check --chrome-extension " + chromeId, "--chrome-extension belongs to install only"},
      {"check --verbose", "unknown option '--verbose'"},
      {"check chromium", "unexpected argument 'chromium'"},
  };
  for (const auto& c : cases) {
    auto options = parseArguments(words(c.line));
    ASSERT_FALSE(options) << c.line;
    EXPECT_NE(options.error().find(c.refusal), std::string::npos) << c.line << ": " << options.error();
  }
}

}  // namespace
}  // namespace nudge::registration
