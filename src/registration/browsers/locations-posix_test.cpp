#include <gtest/gtest.h>

#include "registration/browsers/locations.hpp"
#include "registration/system/paths.hpp"

namespace nudge::registration {
namespace {

TEST(Locations, PerUserFoldersOfEachBrowser) {
  const Environment plain{"/home/zoë", "", ""};
  const Environment xdg{"/home/zoë", "/tmp/config", ""};
  const struct {
    Browser browser;
    const Environment& environment;
    std::string manifest, keep;
  } cases[] = {
      {Browser::chrome, plain, "/home/zoë/.config/google-chrome/NativeMessagingHosts/nudge.host.json",
       "/home/zoë/.config/google-chrome"},
      {Browser::chromium, plain, "/home/zoë/.config/chromium/NativeMessagingHosts/nudge.host.json",
       "/home/zoë/.config/chromium"},
      {Browser::edge, xdg, "/tmp/config/microsoft-edge/NativeMessagingHosts/nudge.host.json",
       "/tmp/config/microsoft-edge"},
      {Browser::brave, xdg, "/tmp/config/BraveSoftware/Brave-Browser/NativeMessagingHosts/nudge.host.json",
       "/tmp/config/BraveSoftware/Brave-Browser"},
      {Browser::vivaldi, xdg, "/tmp/config/vivaldi/NativeMessagingHosts/nudge.host.json", "/tmp/config/vivaldi"},
      // Firefox reads its own folder whatever XDG_CONFIG_HOME says. The
      // browser's own folder is kept: uninstall removes the hosts folder only.
      {Browser::firefox, xdg, "/home/zoë/.mozilla/native-messaging-hosts/nudge.host.json", "/home/zoë/.mozilla"},
  };
  for (const auto& c : cases) {
    auto location = locate(c.browser, "nudge.host", c.environment, std::nullopt);
    ASSERT_TRUE(location) << location.error();
    EXPECT_EQ(utf8(location->manifest), c.manifest);
    EXPECT_EQ(utf8(location->keep), c.keep);
    EXPECT_EQ(location->registryKey, "");
    EXPECT_EQ(whereBrowserLooks(*location), c.manifest);
  }
}

TEST(Locations, AProfileFolderOrAnUnusableEnvironment) {
  auto location = locate(Browser::brave, "nudge.host", {"/home/u", "", ""}, std::filesystem::path("/tmp/p/./q/"));
  ASSERT_TRUE(location);
  EXPECT_EQ(utf8(location->manifest), "/tmp/p/q/NativeMessagingHosts/nudge.host.json");
  EXPECT_EQ(utf8(location->keep), "/tmp/p/q/");

  // A relative XDG_CONFIG_HOME is ignored, as the XDG rules say.
  location = locate(Browser::chrome, "nudge.host", {"/home/u", "config", ""}, std::nullopt);
  ASSERT_TRUE(location);
  EXPECT_EQ(utf8(location->manifest), "/home/u/.config/google-chrome/NativeMessagingHosts/nudge.host.json");

  EXPECT_EQ(locate(Browser::firefox, "nudge.host", {"", "/tmp/c", ""}, std::nullopt).error(),
            "HOME is not set: set it to your home folder");
  EXPECT_EQ(locate(Browser::chrome, "nudge.host", {"home", "", ""}, std::nullopt).error(),
            "HOME is not an absolute path: set it to your home folder");
}

TEST(Locations, SystemWideFolderOfEachBrowser) {
  // Brave reads Chromium's folder and Vivaldi Chrome's: neither has one of its own.
  const struct {
    Browser browser;
    std::string manifest;
  } cases[] = {
      {Browser::chrome, "/etc/opt/chrome/native-messaging-hosts/a.b.json"},
      {Browser::chromium, "/etc/chromium/native-messaging-hosts/a.b.json"},
      {Browser::edge, "/etc/opt/edge/native-messaging-hosts/a.b.json"},
      {Browser::brave, "/etc/chromium/native-messaging-hosts/a.b.json"},
      {Browser::vivaldi, "/etc/opt/chrome/native-messaging-hosts/a.b.json"},
      {Browser::firefox, "/usr/lib/mozilla/native-messaging-hosts/a.b.json"},
  };
  for (const auto& c : cases) EXPECT_EQ(systemManifest(c.browser, "a.b"), std::filesystem::path(c.manifest));
}

}  // namespace
}  // namespace nudge::registration
