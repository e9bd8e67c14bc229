/*
 * Feeds layout command lines through parseArguments and planLayout and compares the planned
 * manifests and registry keys with literal values. Except where parsing itself must refuse, a test
 * turns its string into Options with layoutOf, passes an Environment written out by hand, and
 * checks with an ASSERT whether planning succeeded before it reads the result. Lists are compared
 * whole, so the order of the plan counts as much as its contents. The last test also reads a plan
 * back from the JSON lines that layoutLines makes of it.
 */
#include "registration/browsers/layout.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "registration/manifest/json.hpp"

namespace nudge::registration {
namespace {

// Chrome's extension ids are 32 letters from a to p; Firefox's may look like an email address, as
// the next one does.
const std::string chromeId = "abcdefghijklmnopabcdefghijklmnop";
const std::string firefoxId = "nudge@example.org";

// The layout command line of space-separated arguments.
std::vector<std::string> layoutWords(const std::string& arguments) {
  std::vector<std::string> words{"layout"};
  // The step is in the body: at moves past the space that ended the word. For "--scope system" the
  // words end at 7 and 14, at becomes 8 and then 15, and 15 is past the size, so the loop stops.
  // Without min, the last word's end would be npos.
  for (std::size_t at = 0; at < arguments.size();) {
    const std::size_t end = std::min(arguments.find(' ', at), arguments.size());
    // Two spaces in a row would give an empty word, so the pieces the tests join must have exactly
    // one between them.
    words.push_back(arguments.substr(at, end - at));
    at = end + 1;
  }
  return words;
}

Options layoutOf(const std::string& arguments) {
  auto options = parseArguments(layoutWords(arguments));
  // ASSERT_TRUE works only in functions that return void, so a line that does not parse is
  // recorded as a failure here and the test goes on with default Options.
  EXPECT_TRUE(options) << arguments << ": " << (options ? "" : options.error());
  return options.value_or(Options{});
}

// Keeps the plan's order, so that comparing the result also checks which manifest comes first.
std::vector<std::string> paths(const Layout& layout) {
  std::vector<std::string> found;
  for (const LayoutManifest& manifest : layout.manifests) found.push_back(manifest.path);
  return found;
}

// The fields go by position: HOME, XDG_CONFIG_HOME, the Windows local application data folder,
// CHROME_CONFIG_HOME and XDG_DATA_HOME. Only HOME is set here.
const Environment home{"/home/ann", "", "", "", ""};

// No --browser is given, so the plan covers a default choice. Browsers that read the same folder
// are listed together on one manifest instead of getting a copy each.
TEST(Layout, LinuxSystemFoldersOneManifestPerFolder) {
  const auto layout =
      planLayout(layoutOf("--platform linux --scope system --host /usr/lib/nudge/nudge-host --chrome-extension " +
                          chromeId + " --firefox-extension " + firefoxId),
                 home);
  ASSERT_TRUE(layout) << layout.error();
  EXPECT_EQ(paths(*layout), (std::vector<std::string>{"/etc/opt/chrome/native-messaging-hosts/nudge.host.json",
                                                      "/etc/chromium/native-messaging-hosts/nudge.host.json",
                                                      "/etc/opt/edge/native-messaging-hosts/nudge.host.json",
                                                      "/usr/lib/mozilla/native-messaging-hosts/nudge.host.json"}));
  // Brave (PreSandboxStartup) and Vivaldi (PostEarlyInitialization) read Chrome's folder.
  EXPECT_EQ(layout->manifests[0].browsers, (std::vector<Browser>{Browser::chrome, Browser::brave, Browser::vivaldi}));
  // Chromium has a system folder of its own, so its manifest is not shared with Chrome's readers.
  EXPECT_EQ(layout->manifests[1].browsers, (std::vector<Browser>{Browser::chromium}));
  // On Linux the file in its folder is the whole registration, so there is no key to plan.
  EXPECT_TRUE(layout->keys.empty());
  // The text is the one install writes, so uninstall and check know it.
  EXPECT_EQ(layout->manifests[0].text, manifestText(Browser::chrome, "nudge.host", "/usr/lib/nudge/nudge-host",
                                                    std::vector<std::string>{chromeId}));
  // Index 3 is the Firefox manifest, so both kinds of text, Chrome's above and this one, are tied
  // to what install writes.
  EXPECT_TRUE(writtenByUs(layout->manifests[3].text));
}

// Six browsers are asked for but three manifests come out, because three of the six share
// Firefox's. Under rpm all three folders move from /usr/lib to /usr/lib64.
TEST(Layout, AFamilysBuildsPickTheirFirefoxFolderAndEachForkItsOwn) {
  const struct {
    std::string family;
    std::vector<std::string> paths;
  } cases[] = {
      {"debian",
       {"/usr/lib/mozilla/native-messaging-hosts/n.h.json", "/usr/lib/librewolf/native-messaging-hosts/n.h.json",
        "/usr/lib/waterfox/native-messaging-hosts/n.h.json"}},
      {"arch",
       {"/usr/lib/mozilla/native-messaging-hosts/n.h.json", "/usr/lib/librewolf/native-messaging-hosts/n.h.json",
        "/usr/lib/waterfox/native-messaging-hosts/n.h.json"}},
      {"rpm",
       {"/usr/lib64/mozilla/native-messaging-hosts/n.h.json", "/usr/lib64/librewolf/native-messaging-hosts/n.h.json",
        "/usr/lib64/waterfox/native-messaging-hosts/n.h.json"}},
  };
  // The environment is empty: system folders do not depend on HOME, so planning must succeed
  // without it.
  for (const auto& c : cases) {
    const auto layout =
        planLayout(layoutOf("--platform linux --scope system --family " + c.family +
                            " --host /h --name n.h --firefox-extension " + firefoxId +
                            " --browser firefox --browser librewolf --browser waterfox --browser floorp "
                            "--browser zen --browser thunderbird"),
                   {});
    ASSERT_TRUE(layout) << layout.error();
    EXPECT_EQ(paths(*layout), c.paths) << c.family;
    // Floorp, Zen and Thunderbird read Firefox's folder first.
    EXPECT_EQ(layout->manifests[0].browsers,
              (std::vector<Browser>{Browser::firefox, Browser::floorp, Browser::zen, Browser::thunderbird}));
  }
}

// Each family's system-wide folders are those its builds of the browsers
// read; only the rpm family's Firefox reads another one.
TEST(Layout, LinuxFamiliesSystemFolders) {
  // The first row names no family and expects the same folder as debian. The other rows begin with
  // a space because the text is joined straight onto the host path.
  const struct {
    std::string family;
    std::string firefox;
  } cases[] = {
      {"", "/usr/lib/mozilla/native-messaging-hosts/nudge.host.json"},
      {" --family debian", "/usr/lib/mozilla/native-messaging-hosts/nudge.host.json"},
      {" --family rpm", "/usr/lib64/mozilla/native-messaging-hosts/nudge.host.json"},
      {" --family arch", "/usr/lib/mozilla/native-messaging-hosts/nudge.host.json"},
  };
  for (const auto& c : cases) {
    const auto layout =
        planLayout(layoutOf("--platform linux --scope system --host /usr/lib/nudge/nudge-host" + c.family +
                            " --chrome-extension " + chromeId + " --firefox-extension " + firefoxId),
                   home);
    ASSERT_TRUE(layout) << c.family << ": " << layout.error();
    // The three Chromium-family folders are under /etc and the same in each row; only the last
    // path comes from the table.
    EXPECT_EQ(paths(*layout),
              (std::vector<std::string>{"/etc/opt/chrome/native-messaging-hosts/nudge.host.json",
                                        "/etc/chromium/native-messaging-hosts/nudge.host.json",
                                        "/etc/opt/edge/native-messaging-hosts/nudge.host.json", c.firefox}))
        << c.family;
  }
  // Per-user folders are the same in every family.
  const auto user = planLayout(
      layoutOf("--platform linux --family rpm --host /h --browser firefox --firefox-extension " + firefoxId), home);
  // No --scope is given and the path is under HOME, so the per-user scope is the default.
  ASSERT_TRUE(user) << user.error();
  EXPECT_EQ(paths(*user), (std::vector<std::string>{"/home/ann/.mozilla/native-messaging-hosts/nudge.host.json"}));

  // These lines are refused by parseArguments, before any planning. They go through layoutWords
  // alone, since layoutOf would count the refusal as a failure of the test.
  const struct {
    std::string arguments;
    std::string refusal;
  } refused[] = {
      {"--platform linux --family suse", "unknown family 'suse': write debian, rpm or arch"},
      {"--platform windows --family rpm", "--family names Linux distributions"},
      {"--family rpm --family arch --platform linux", "--family is given twice"},
  };
  // The extension id comes first and is valid, so that the family arguments are what gets refused.
  for (const auto& c : refused) {
    const auto options = parseArguments(layoutWords("--chrome-extension " + chromeId + " " + c.arguments));
    ASSERT_FALSE(options) << c.arguments;
    EXPECT_NE(options.error().find(c.refusal), std::string::npos) << options.error();
  }
}

// HOME, XDG_CONFIG_HOME and CHROME_CONFIG_HOME each name a different folder, so the paths show
// which one a browser follows: Brave moves to conf, while Firefox stays under HOME.
TEST(Layout, LinuxUserFoldersAreInstallsOwn) {
  const auto layout = planLayout(
      layoutOf("--platform linux --host /opt/nudge-host --browser brave --browser firefox --chrome-extension " +
               chromeId + " --firefox-extension " + firefoxId),
      {"/home/ann", "/home/ann/conf", "", "/elsewhere", ""});
  ASSERT_TRUE(layout) << layout.error();
  // Brave takes no CHROME_CONFIG_HOME (its chromium_src/chrome/common/chrome_paths_linux.cc).
  EXPECT_EQ(paths(*layout),
            (std::vector<std::string>{"/home/ann/conf/BraveSoftware/Brave-Browser/NativeMessagingHosts/nudge.host.json",
                                      "/home/ann/.mozilla/native-messaging-hosts/nudge.host.json"}));
}

TEST(Layout, WindowsManifestsBesideTheHostAndTheKeysThatNameThem) {
  // The scope changes only the root of the keys. File names, key paths and texts are expected to
  // be the same for both, and neither needs anything from the environment.
  for (const auto& [scope, root] : {std::pair{"user", "HKEY_CURRENT_USER"}, {"system", "HKEY_LOCAL_MACHINE"}}) {
    const auto layout =
        planLayout(layoutOf(std::string("--platform windows --scope ") + scope + " --name com.x.y" +
                            " --product Acme --chrome-extension " + chromeId + " --firefox-extension " + firefoxId),
                   {});
    ASSERT_TRUE(layout) << layout.error();
    EXPECT_EQ(paths(*layout), (std::vector<std::string>{"com.x.y.chromium.json", "com.x.y.firefox.json"}));
    std::vector<std::string> keys;
    // Joining key and target into one string lets a single comparison check the keys, their order
    // and the manifest each one names.
    for (const LayoutKey& key : layout->keys) keys.push_back(key.key + " -> " + key.manifest);
    // root is a plain character pointer, which cannot be joined to a literal with +, hence the
    // string.
    const std::string r(root);
    EXPECT_EQ(keys, (std::vector<std::string>{
                        r + "\\Software\\Google\\Chrome\\NativeMessagingHosts\\com.x.y -> com.x.y.chromium.json",
                        r + "\\Software\\Chromium\\NativeMessagingHosts\\com.x.y -> com.x.y.chromium.json",
                        r + "\\Software\\Microsoft\\Edge\\NativeMessagingHosts\\com.x.y -> com.x.y.chromium.json",
                        r + "\\Software\\Mozilla\\NativeMessagingHosts\\com.x.y -> com.x.y.firefox.json"}));
    // Index 1 is the Firefox manifest, as the paths above have just established.
    const auto manifest = parseJson(layout->manifests[1].text);
    ASSERT_TRUE(manifest);
    // The command line gives no --host: the manifest names packagedWindowsHost, which the browser
    // looks for in the manifest's own folder.
    EXPECT_EQ(manifest->member("path")->text, "nudge-host.exe");
    // The --product value leads the description.
    EXPECT_EQ(manifest->member("description")->text, "Acme: moves the pointer by small relative steps");
    // Unlike the Linux plan in the first test, this text must not pass for one that install wrote.
    EXPECT_FALSE(writtenByUs(layout->manifests[1].text));
  }
}

// These lines parse, so layoutOf accepts them; the refusal comes from planLayout, which sees the
// host path and the environment together. With no --scope the folders are per-user, which is why a
// missing or relative HOME matters.
TEST(Layout, RefusesWhatCannotBeLaidOut) {
  const struct {
    std::string arguments;
    Environment environment;
    std::string refusal;
  } cases[] = {
      {"--platform linux --chrome-extension " + chromeId, home, "needs the host's full path"},
      {"--platform linux --host nudge-host --chrome-extension " + chromeId, home, "needs the host's full path"},
      {"--platform linux --host /h --chrome-extension " + chromeId, {}, "HOME is not set"},
      {"--platform linux --host /h --chrome-extension " + chromeId,
       {"ann", "", "", "", ""},
       "HOME is not an absolute path"},
      {"--platform linux --host /h --chrome-extension " + chromeId,
       {"/home/ann", "", "", "conf", ""},
       "CHROME_CONFIG_HOME is not an absolute path: chrome reads it against its own current folder"},
  };
  for (const auto& c : cases) {
    const auto layout = planLayout(layoutOf(c.arguments), c.environment);
    ASSERT_FALSE(layout) << c.arguments;
    // Only a part of the message is compared, so its advice on what to do can be reworded without
    // touching this table.
    EXPECT_NE(layout.error().find(c.refusal), std::string::npos) << layout.error();
  }
}

TEST(Layout, LinesAreJsonOfEveryRecord) {
  const auto layout =
      planLayout(layoutOf("--platform windows --browser chrome --browser vivaldi --chrome-extension " + chromeId), {});
  ASSERT_TRUE(layout);
  const std::string lines = layoutLines(*layout);
  std::vector<JsonValue> records;
  // Each record ends in a newline, the last one included, so at lands exactly on the size after
  // the final record and the loop ends.
  for (std::size_t at = 0; at < lines.size();) {
    const std::size_t end = lines.find('\n', at);
    auto record = parseJson(std::string_view(lines).substr(at, end - at));
    ASSERT_TRUE(record) << record.error();
    records.push_back(*record);
    at = end + 1;
  }
  // Chrome and Vivaldi share both the manifest and the registry key on Windows, so two browsers
  // give one record of each kind, the manifest first.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].member("manifest")->text, "nudge.host.chromium.json");
  // The manifest's text is itself JSON, with quotes that must be escaped inside the record;
  // parsing has to give it back unchanged.
  EXPECT_EQ(records[0].member("text")->text, layout->manifests[0].text);
  EXPECT_EQ(records[1].member("key")->text,
            "HKEY_CURRENT_USER\\Software\\Google\\Chrome\\NativeMessagingHosts\\nudge.host");
  // The size is asserted first because the next line reads the second item.
  ASSERT_EQ(records[1].member("browsers")->items.size(), 2u);
  EXPECT_EQ(records[1].member("browsers")->items[1].text, "vivaldi");
}

}  // namespace
}  // namespace nudge::registration
