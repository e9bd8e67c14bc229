#include <gtest/gtest.h>

#include "registration/browsers/locations.hpp"
#include "registration/system/paths.hpp"

namespace nudge::registration {
namespace {

TEST(Locations, ManifestsOfOurOwnAndTheKeyEachBrowserReads) {
  const Environment environment{"C:\\Users\\Zoë", "", "C:\\Users\\Zoë\\AppData\\Local"};
  const std::string folder = "C:\\Users\\Zoë\\AppData\\Local\\nudge\\NativeMessagingHosts\\";
  const struct {
    Browser browser;
    std::string manifest, key;
  } cases[] = {
      {Browser::chrome, folder + "chrome\\nudge.host.json",
       "Software\\Google\\Chrome\\NativeMessagingHosts\\nudge.host"},
      {Browser::chromium, folder + "chromium\\nudge.host.json", "Software\\Chromium\\NativeMessagingHosts\\nudge.host"},
      {Browser::edge, folder + "edge\\nudge.host.json", "Software\\Microsoft\\Edge\\NativeMessagingHosts\\nudge.host"},
      {Browser::brave, folder + "brave\\nudge.host.json",
       "Software\\BraveSoftware\\Brave-Browser\\NativeMessagingHosts\\nudge.host"},
      // Vivaldi reads Chrome's key, so the two share one registration.
      {Browser::vivaldi, folder + "chrome\\nudge.host.json",
       "Software\\Google\\Chrome\\NativeMessagingHosts\\nudge.host"},
      {Browser::firefox, folder + "firefox\\nudge.host.json", "Software\\Mozilla\\NativeMessagingHosts\\nudge.host"},
  };
  for (const auto& c : cases) {
    auto location = locate(c.browser, "nudge.host", environment, std::nullopt);
    ASSERT_TRUE(location) << location.error();
    EXPECT_EQ(utf8(location->manifest), c.manifest);
    EXPECT_EQ(utf8(location->keep), "C:\\Users\\Zoë\\AppData\\Local");
    EXPECT_EQ(location->registryKey, c.key);
    EXPECT_EQ(whereBrowserLooks(*location), "HKEY_CURRENT_USER\\" + c.key);
  }
}

TEST(Locations, ARelativeHostPathIsReadAgainstTheManifestsFolder) {
  const std::filesystem::path manifest = pathFromUtf8("C:\\Users\\Zoë\\Programs\\Ex ample\\chrome.json");
  EXPECT_EQ(utf8(hostProgram(manifest, "nudge-host.exe")), "C:\\Users\\Zoë\\Programs\\Ex ample\\nudge-host.exe");
  EXPECT_EQ(utf8(hostProgram(manifest, "..\\bin\\nudge-host.exe")), "C:\\Users\\Zoë\\Programs\\bin\\nudge-host.exe");
  EXPECT_EQ(utf8(hostProgram(manifest, "D:\\nudge-host.exe")), "D:\\nudge-host.exe");
}

TEST(Locations, NoProfileFolderOnWindows) {
  const Environment environment{"C:\\Users\\u", "", "C:\\Users\\u\\AppData\\Local"};
  EXPECT_NE(locate(Browser::chromium, "nudge.host", environment, std::filesystem::path("C:\\p"))
                .error()
                .find("--user-data-dir: on Windows every Chromium-family browser finds hosts through the registry"),
            std::string::npos);
  EXPECT_EQ(locate(Browser::chrome, "nudge.host", {"C:\\Users\\u", "", ""}, std::nullopt).error(),
            "LOCALAPPDATA is not set: set it to your local application data folder");
}

}  // namespace
}  // namespace nudge::registration
