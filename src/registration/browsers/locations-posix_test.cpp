/*
 * Checks locate and lookups on Linux against literal paths, with environments written out by hand
 * instead of the process's own. locate gives the one manifest path that install writes, and
 * lookups gives the places a browser reads, in its order, so the first of these must be the path
 * from locate. lookups does look at the disk to see which manifests exist, but the tests compare
 * only the places and their properties, so it makes no difference whether a manifest is there.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "registration/browsers/locations.hpp"
#include "registration/system/paths.hpp"

namespace nudge::registration {
namespace {

// The letter outside ASCII makes the paths pass through pathFromUtf8 and utf8 with more than plain
// bytes, so a lossy conversion would show in the comparisons.
const std::string u = "/home/zoë/.config/";

// Every browser: where install writes, and every place check reads, in the
// browser's order (docs/registration.md, "Where each browser looks").
TEST(Locations, EveryBrowsersPlacesInItsOrder) {
  // Only HOME is set, so the Chromium-family folders fall back to .config below it.
  const Environment plain{"/home/zoë", "", "", "", ""};
  // Places that several rows share. Chrome's system folder also serves Brave and Vivaldi, and
  // Firefox's three places return in the rows of its forks.
  const std::string chromeSystem = "/etc/opt/chrome/native-messaging-hosts/a.b.json";
  const std::string edgeSystem = "/etc/opt/edge/native-messaging-hosts/a.b.json";
  const std::string mozilla = "/home/zoë/.mozilla/native-messaging-hosts/a.b.json";
  const std::string usrLib = "/usr/lib/mozilla/native-messaging-hosts/a.b.json";
  const std::string usrLib64 = "/usr/lib64/mozilla/native-messaging-hosts/a.b.json";
  // keep is the browser's own folder, which uninstall must leave even when it has emptied the
  // hosts folder inside it. For Chrome that is google-chrome, with NativeMessagingHosts below it.
  const struct {
    Browser browser;
    std::string keep;
    std::vector<std::string> places;  // the first is where install writes
  } cases[] = {
      {Browser::chrome, u + "google-chrome", {u + "google-chrome/NativeMessagingHosts/a.b.json", chromeSystem}},
      {Browser::chromeBeta,
       u + "google-chrome-beta",
       {u + "google-chrome-beta/NativeMessagingHosts/a.b.json", chromeSystem}},
      {Browser::chromeDev,
       u + "google-chrome-unstable",
       {u + "google-chrome-unstable/NativeMessagingHosts/a.b.json", chromeSystem}},
      {Browser::chromeCanary,
       u + "google-chrome-canary",
       {u + "google-chrome-canary/NativeMessagingHosts/a.b.json", chromeSystem}},
      {Browser::chromium,
       u + "chromium",
       {u + "chromium/NativeMessagingHosts/a.b.json", "/etc/chromium/native-messaging-hosts/a.b.json"}},
      {Browser::edge, u + "microsoft-edge", {u + "microsoft-edge/NativeMessagingHosts/a.b.json", edgeSystem}},
      {Browser::edgeBeta,
       u + "microsoft-edge-beta",
       {u + "microsoft-edge-beta/NativeMessagingHosts/a.b.json", edgeSystem}},
      {Browser::edgeDev,
       u + "microsoft-edge-dev",
       {u + "microsoft-edge-dev/NativeMessagingHosts/a.b.json", edgeSystem}},
      {Browser::brave,
       u + "BraveSoftware/Brave-Browser",
       {u + "BraveSoftware/Brave-Browser/NativeMessagingHosts/a.b.json", chromeSystem}},
      {Browser::braveBeta,
       u + "BraveSoftware/Brave-Browser-Beta",
       {u + "BraveSoftware/Brave-Browser-Beta/NativeMessagingHosts/a.b.json", chromeSystem}},
      {Browser::braveNightly,
       u + "BraveSoftware/Brave-Browser-Nightly",
       {u + "BraveSoftware/Brave-Browser-Nightly/NativeMessagingHosts/a.b.json", chromeSystem}},
      {Browser::vivaldi, u + "vivaldi", {u + "vivaldi/NativeMessagingHosts/a.b.json", chromeSystem}},
      // Firefox reads its own folder whatever XDG_CONFIG_HOME says, and one
      // of the two system folders, as it was built.
      {Browser::firefox, "/home/zoë/.mozilla", {mozilla, usrLib, usrLib64}},
      {Browser::librewolf,
       "/home/zoë/.librewolf",
       {"/home/zoë/.librewolf/native-messaging-hosts/a.b.json", "/usr/lib/librewolf/native-messaging-hosts/a.b.json",
        "/usr/lib64/librewolf/native-messaging-hosts/a.b.json", mozilla, usrLib, usrLib64}},
      {Browser::waterfox,
       "/home/zoë/.waterfox",
       {"/home/zoë/.waterfox/native-messaging-hosts/a.b.json", mozilla,
        "/usr/lib/waterfox/native-messaging-hosts/a.b.json", usrLib,
        "/usr/lib64/waterfox/native-messaging-hosts/a.b.json", usrLib64}},
      {Browser::floorp, "/home/zoë/.mozilla", {mozilla, usrLib, usrLib64}},
      {Browser::zen,
       "/home/zoë/.mozilla",
       {mozilla, usrLib, usrLib64, "/usr/lib/zen/native-messaging-hosts/a.b.json",
        "/usr/lib64/zen/native-messaging-hosts/a.b.json",
        "/usr/lib/x86_64-linux-gnu/zen/native-messaging-hosts/a.b.json"}},
      {Browser::thunderbird, "/home/zoë/.mozilla", {mozilla, usrLib, usrLib64}},
  };
  // A browser added to allBrowsers without a row here fails the test at once, instead of going
  // unchecked.
  ASSERT_EQ(std::size(cases), allBrowsers.size());
  for (const auto& c : cases) {
    const std::string name(browserName(c.browser));
    auto location = locate(c.browser, "a.b", plain, std::nullopt);
    ASSERT_TRUE(location) << name << ": " << location.error();
    // Ties the two functions together: install must write to the place that the browser reads
    // first.
    EXPECT_EQ(utf8(location->manifest), c.places.front()) << name;
    EXPECT_EQ(utf8(location->keep), c.keep) << name;
    // Only Windows registers through a key, so the field stays empty here.
    EXPECT_EQ(location->registryKey, "");
    auto candidates = lookups(c.browser, "a.b", plain, std::nullopt);
    ASSERT_TRUE(candidates) << name << ": " << candidates.error();
    std::vector<std::string> places;
    for (const Candidate& candidate : *candidates) places.push_back(candidate.where);
    // The order is part of the expectation. Waterfox, for example, reads Firefox's per-user folder
    // before its own system one, while LibreWolf goes through all its own folders first.
    EXPECT_EQ(places, c.places) << name;
  }
}

// Each variable has a short path of its own, /h, /x or /c, so the start of the result shows which
// one decided the folder.
TEST(Locations, TheVariablesThatMoveThePerUserFolders) {
  const struct {
    Browser browser;
    Environment environment;
    std::string manifest;
  } cases[] = {
      // CHROME_CONFIG_HOME before XDG_CONFIG_HOME (chrome_paths_linux.cc); Brave
      // takes XDG_CONFIG_HOME only, and Firefox neither.
      {Browser::chrome, {"/h", "/x", "", "/c", ""}, "/c/google-chrome/NativeMessagingHosts/a.json"},
      {Browser::vivaldi, {"/h", "/x", "", "/c", ""}, "/c/vivaldi/NativeMessagingHosts/a.json"},
      {Browser::edge, {"/h", "/x", "", "", ""}, "/x/microsoft-edge/NativeMessagingHosts/a.json"},
      {Browser::brave, {"/h", "/x", "", "/c", ""}, "/x/BraveSoftware/Brave-Browser/NativeMessagingHosts/a.json"},
      {Browser::firefox, {"/h", "/x", "", "/c", ""}, "/h/.mozilla/native-messaging-hosts/a.json"},
      // A relative XDG_CONFIG_HOME is ignored, as the XDG rules say.
      {Browser::chrome, {"/h", "config", "", "", ""}, "/h/.config/google-chrome/NativeMessagingHosts/a.json"},
  };
  // Only locate is asked, since these variables move the per-user place and that is the one it
  // returns.
  for (const auto& c : cases) {
    auto location = locate(c.browser, "a", c.environment, std::nullopt);
    ASSERT_TRUE(location) << location.error();
    EXPECT_EQ(utf8(location->manifest), c.manifest);
  }
}

// Covers a profile folder given by the caller, which takes the place of the per-user folder, and
// then the environments that locate must refuse.
TEST(Locations, AProfileFolderOrAnUnusableEnvironment) {
  auto location =
      locate(Browser::chrome, "nudge.host", {"/home/u", "", "", "", ""}, std::filesystem::path("/tmp/p/./q/"));
  ASSERT_TRUE(location);
  // The profile path is normalised as text, without looking at the disk: "/tmp/p/./q/" becomes
  // "/tmp/p/q/". The closing slash survives in keep but must not be doubled in the manifest's
  // path.
  EXPECT_EQ(utf8(location->manifest), "/tmp/p/q/NativeMessagingHosts/nudge.host.json");
  EXPECT_EQ(utf8(location->keep), "/tmp/p/q/");
  // With --user-data-dir the system folder is still read after it.
  auto candidates = lookups(Browser::chromium, "a", {}, std::filesystem::path("/tmp/p"));
  // The environment is empty, and still there is no error: with a profile folder given, HOME is
  // not needed.
  ASSERT_TRUE(candidates) << candidates.error();
  ASSERT_EQ(candidates->size(), 2u);
  EXPECT_EQ((*candidates)[0].where, "/tmp/p/NativeMessagingHosts/a.json");
  // A profile folder counts as per-user, although it is not below any home folder.
  EXPECT_TRUE((*candidates)[0].perUser);
  EXPECT_FALSE((*candidates)[1].perUser);

  // XDG_CONFIG_HOME is set and absolute, but Firefox does not use it, so an empty HOME is still an
  // error. These messages are compared whole, so a change of wording must be made here too.
  EXPECT_EQ(locate(Browser::firefox, "nudge.host", {"", "/tmp/c", "", "", ""}, std::nullopt).error(),
            "HOME is not set: set it to your home folder");
  EXPECT_EQ(locate(Browser::chrome, "nudge.host", {"home", "", "", "", ""}, std::nullopt).error(),
            "HOME is not an absolute path: set it to your home folder");
  // A relative CHROME_CONFIG_HOME is refused even though HOME is usable, whereas a relative
  // XDG_CONFIG_HOME is passed over in the test above. Chrome would follow the former to a folder
  // that depends on where it was started.
  EXPECT_EQ(locate(Browser::chrome, "nudge.host", {"/h", "", "", "c", ""}, std::nullopt).error(),
            "CHROME_CONFIG_HOME is not an absolute path: chrome reads it against its own current folder: set it to a "
            "full path, or unset it");
}

// Besides its path, a candidate carries two facts from its row in the table of places: which
// builds read it, in libDir, and whether the place is verified.
TEST(Locations, TheBuildsThatReadEachSystemFolderAndThePlacesNoSourceSettles) {
  auto candidates = lookups(Browser::firefox, "a", {"/h", "", "", "", ""}, std::nullopt);
  ASSERT_TRUE(candidates);
  // The per-user folder is read by builds of either kind; the two system folders after it belong
  // to one kind each, lib before lib64.
  EXPECT_EQ((*candidates)[0].libDir, LibDir::any);
  EXPECT_EQ((*candidates)[1].libDir, LibDir::lib);
  EXPECT_EQ((*candidates)[2].libDir, LibDir::lib64);
  candidates = lookups(Browser::edgeBeta, "a", {"/h", "", "", "", ""}, std::nullopt);
  ASSERT_TRUE(candidates);
  // The per-user folder of Edge's beta is marked unverified while that of Edge itself, on the next
  // line, is verified, so the mark belongs to the single place and not to the browser family.
  EXPECT_FALSE((*candidates)[0].verified);
  EXPECT_TRUE(lookups(Browser::edge, "a", {"/h", "", "", "", ""}, std::nullopt)->front().verified);
}

}  // namespace
}  // namespace nudge::registration
