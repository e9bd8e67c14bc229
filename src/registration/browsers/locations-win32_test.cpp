/*
 * Checks the Windows side of registration against made-up Environment values, so that no expected
 * path depends on the account running the tests. One table drives locate, whereBrowserLooks and
 * lookups for each browser, comparing the key and manifest that install uses with the longer list
 * of keys the browser reads. The remaining tests cover how hostProgram resolves a manifest's
 * "path" and the messages locate returns when it cannot place a manifest.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "registration/browsers/locations.hpp"
#include "registration/system/paths.hpp"

namespace nudge::registration {
namespace {

// Every browser: the key install writes (and the manifest it names), and the
// keys it reads, in its order (launch_context_win.cc; Microsoft's page for
// Edge; NativeManifests.sys.mjs). Browsers that write one key share one manifest.
TEST(Locations, EveryBrowsersKeysInItsOrder) {
  // Only home and localAppData are filled in. The non-ASCII letter makes the comparisons below
  // fail if a path is not converted to and from UTF-8.
  const Environment environment{"C:\\Users\\Zoë", "", "C:\\Users\\Zoë\\AppData\\Local", "", ""};
  const std::string folder = "C:\\Users\\Zoë\\AppData\\Local\\nudge\\NativeMessagingHosts\\";
  const std::string chrome = "Software\\Google\\Chrome\\NativeMessagingHosts\\nudge.host";
  const std::string chromium = "Software\\Chromium\\NativeMessagingHosts\\nudge.host";
  const std::string edge = "Software\\Microsoft\\Edge\\NativeMessagingHosts\\nudge.host";
  const std::string mozilla = "Software\\Mozilla\\NativeMessagingHosts\\nudge.host";
  // The rows of cases hold references to these lists, so the lists are named variables that live
  // as long as the loop, not temporaries.
  const std::vector<std::string> chromeKeys{chrome}, chromiumKeys{chromium, chrome}, edgeKeys{edge, chromium, chrome},
      mozillaKeys{mozilla};
  // key is the one install writes and need not come first in reads: Vivaldi's row writes Chrome's
  // key, though Chromium's stands before it in the list.
  const struct {
    Browser browser;
    std::string manifest, key;
    const std::vector<std::string>& reads;
  } cases[] = {
      {Browser::chrome, folder + "chrome\\nudge.host.json", chrome, chromeKeys},
      {Browser::chromeBeta, folder + "chrome\\nudge.host.json", chrome, chromeKeys},
      {Browser::chromeDev, folder + "chrome\\nudge.host.json", chrome, chromeKeys},
      {Browser::chromeCanary, folder + "chrome\\nudge.host.json", chrome, chromeKeys},
      {Browser::chromium, folder + "chromium\\nudge.host.json", chromium, chromiumKeys},
      {Browser::edge, folder + "edge\\nudge.host.json", edge, edgeKeys},
      {Browser::edgeBeta, folder + "edge\\nudge.host.json", edge, edgeKeys},
      {Browser::edgeDev, folder + "edge\\nudge.host.json", edge, edgeKeys},
      // Brave reads Chromium's keys, never one of its own.
      {Browser::brave, folder + "chromium\\nudge.host.json", chromium, chromiumKeys},
      {Browser::braveBeta, folder + "chromium\\nudge.host.json", chromium, chromiumKeys},
      {Browser::braveNightly, folder + "chromium\\nudge.host.json", chromium, chromiumKeys},
      {Browser::vivaldi, folder + "chrome\\nudge.host.json", chrome, chromiumKeys},
      {Browser::firefox, folder + "firefox\\nudge.host.json", mozilla, mozillaKeys},
      {Browser::librewolf, folder + "firefox\\nudge.host.json", mozilla, mozillaKeys},
      {Browser::waterfox, folder + "firefox\\nudge.host.json", mozilla, mozillaKeys},
      {Browser::floorp, folder + "firefox\\nudge.host.json", mozilla, mozillaKeys},
      {Browser::zen, folder + "firefox\\nudge.host.json", mozilla, mozillaKeys},
      {Browser::thunderbird, folder + "firefox\\nudge.host.json", mozilla, mozillaKeys},
  };
  // Stops the test when a browser joins allBrowsers without a row here. Only the counts are
  // compared, so each row must name a different browser.
  ASSERT_EQ(std::size(cases), allBrowsers.size());
  for (const auto& c : cases) {
    const std::string name(browserName(c.browser));
    auto location = locate(c.browser, "nudge.host", environment, std::nullopt);
    // Fatal, because the lines below dereference location; the later EXPECT checks let the loop go
    // on to the next browser.
    ASSERT_TRUE(location) << name << ": " << location.error();
    EXPECT_EQ(utf8(location->manifest), c.manifest) << name;
    // The same for every browser: uninstall may remove the nudge folder and those below it once
    // empty, but not the local application data folder.
    EXPECT_EQ(utf8(location->keep), "C:\\Users\\Zoë\\AppData\\Local");
    EXPECT_EQ(location->registryKey, c.key) << name;
    // On Windows the place shown to people is the registry key, not the manifest file.
    EXPECT_EQ(whereBrowserLooks(*location), "HKEY_CURRENT_USER\\" + c.key);
    // HKEY_CURRENT_USER, then HKEY_LOCAL_MACHINE's 32-bit and 64-bit views,
    // the keys in order in each.
    std::vector<std::string> expected;
    for (const std::string& key : c.reads) expected.push_back("HKEY_CURRENT_USER\\" + key);
    // The view is the outer loop, so all keys of the 32-bit view precede those of the 64-bit one.
    // Chromium's two keys give 2 + 2 * 2 = 6 places, Edge's three give 9.
    for (const std::string view : {" (32-bit view)", " (64-bit view)"})
      for (const std::string& key : c.reads) expected.push_back("HKEY_LOCAL_MACHINE\\" + key + view);
    auto candidates = lookups(c.browser, "nudge.host", environment, std::nullopt);
    ASSERT_TRUE(candidates) << candidates.error();
    // Only the names of the places are compared: the manifest found at each depends on the
    // registry of the machine running the test.
    std::vector<std::string> places;
    for (const Candidate& candidate : *candidates) places.push_back(candidate.where);
    EXPECT_EQ(places, expected) << name;
  }
}

// The manifest's file name is dropped before joining, and ".." is resolved in the result: "Ex
// ample\..\bin" becomes "bin". A path with its own drive ignores the manifest's folder. The test
// creates none of these files.
TEST(Locations, ARelativeHostPathIsReadAgainstTheManifestsFolder) {
  const std::filesystem::path manifest = pathFromUtf8("C:\\Users\\Zoë\\Programs\\Ex ample\\chrome.json");
  EXPECT_EQ(utf8(hostProgram(manifest, "nudge-host.exe")), "C:\\Users\\Zoë\\Programs\\Ex ample\\nudge-host.exe");
  EXPECT_EQ(utf8(hostProgram(manifest, "..\\bin\\nudge-host.exe")), "C:\\Users\\Zoë\\Programs\\bin\\nudge-host.exe");
  EXPECT_EQ(utf8(hostProgram(manifest, "D:\\nudge-host.exe")), "D:\\nudge-host.exe");
}

// The first call sets LOCALAPPDATA, so the folder argument alone causes the error. The second
// leaves it empty with a home folder set, which shows that home does not stand in for it.
TEST(Locations, NoProfileFolderOnWindows) {
  const Environment environment{"C:\\Users\\u", "", "C:\\Users\\u\\AppData\\Local", "", ""};
  EXPECT_NE(locate(Browser::chromium, "nudge.host", environment, std::filesystem::path("C:\\p"))
                .error()
                .find("--user-data-dir: on Windows every Chromium-family browser finds hosts through the registry"),
            std::string::npos);
  EXPECT_EQ(locate(Browser::chrome, "nudge.host", {"C:\\Users\\u", "", "", "", ""}, std::nullopt).error(),
            "LOCALAPPDATA is not set: set it to your local application data folder");
}

}  // namespace
}  // namespace nudge::registration
