/*
 * Pins the id and host name rules at their edges and checks that the browser table agrees with
 * itself. The rule tests run lists of good and bad strings and print the string that failed. The
 * table test walks allBrowsers, so a new row is covered without an edit, and then fixes a few
 * owners by name.
 */
#include "registration/browsers/browser.hpp"

#include <gtest/gtest.h>

#include <string>

namespace nudge::registration {
namespace {

const std::string chromeId = "abcdefghijklmnopabcdefghijklmnop";

TEST(ExtensionIds, ChromiumIdsAre32LettersAToP) {
  EXPECT_TRUE(isChromeExtensionId(chromeId));
  EXPECT_TRUE(isChromeExtensionId(std::string(32, 'p')));
  // One letter too few, one too many, then the right length with a last character just outside the
  // range: 'q' follows 'p'.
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
  // "@b.cd" is 5 bytes, so 250 letters make exactly 255, the limit, and 251 make 256.
  EXPECT_TRUE(isFirefoxExtensionId(std::string(250, 'a') + "@b.cd"));
  EXPECT_FALSE(isFirefoxExtensionId(std::string(251, 'a') + "@b.cd"));
}

TEST(HostNames, FollowChromiumsRule) {
  for (std::string_view good : {"nudge.host", "com.example.nudge_2", "a"}) EXPECT_TRUE(isHostName(good)) << good;
  for (std::string_view bad : {"Nudge.host", ".nudge", "nudge.", "nudge..host", "nudge-host", "nudge host", ""})
    EXPECT_FALSE(isHostName(bad)) << bad;
}

TEST(BrowserTable, NamesEachBrowserOnceAndSharedKeysHaveOneOwner) {
  for (Browser browser : allBrowsers) {
    EXPECT_EQ(browserNamed(browserName(browser)), browser);
    EXPECT_EQ(windowsKey(registryOwner(browser)), windowsKey(browser));
  }
  EXPECT_EQ(registryOwner(Browser::vivaldi), Browser::chrome);
  EXPECT_EQ(registryOwner(Browser::brave), Browser::chromium);
  EXPECT_EQ(registryOwner(Browser::edgeDev), Browser::edge);
  // Opera publishes no sources, and its documentation names no folder or key.
  EXPECT_FALSE(browserNamed("opera"));
  // The first 20 characters end at the comma after the second name, which shows both the order and
  // the separator.
  EXPECT_EQ(browserNames().substr(0, 20), "chrome, chrome-beta,");
  EXPECT_TRUE(browserNames().ends_with(", zen or thunderbird"));
}

}  // namespace
}  // namespace nudge::registration
