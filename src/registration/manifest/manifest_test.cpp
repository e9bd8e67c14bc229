/*
 * Checks the manifests that manifestText writes and the problems that reviewManifest finds. The
 * exact text is compared for both families, then written manifests are reviewed and must come back
 * without problems. Faults are made in two ways: manifestWith builds a manifest with one member
 * replaced or left out, and a local helper edits the bytes of a written one to see which browser's
 * reader still takes it. The ids and oddHostPath are shared by most tests, so a change to them
 * reaches far.
 */
#include "registration/manifest/manifest.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "registration/browsers/locations.hpp"
#include "registration/manifest/json.hpp"
#include "registration/system/paths.hpp"

namespace nudge::registration {
namespace {

// Chromium ids are 32 letters from a to p. These are the alphabet up to p twice, and the same
// backwards, so the two cannot be mixed up in a failure message.
const std::string chromeId = "abcdefghijklmnopabcdefghijklmnop";
const std::string otherId = "ponmlkjihgfedcbaponmlkjihgfedcba";

// A host path that is absolute on this system, with a space, a quote,
// backslashes where the system has them, and a non-ASCII user name.
std::string oddHostPath() {
  // Asks the path library which system this is: "C:\" is absolute on Windows and an ordinary
  // relative name elsewhere. Both forms hold a backslash and quotes, which the JSON has to escape.
  return pathFromUtf8("C:\\").is_absolute() ? "C:\\Users\\Zoë \"Z\" Ålund\\nudge\\nudge-host.exe"
                                            : "/home/Zoë \"Z\" Ålund/my \\nudge/nudge-host";
}

TEST(ManifestText, ChromiumFamily) {
  const std::vector<std::string> ids{chromeId, otherId};
  // Compares every byte, so indentation, line breaks and the order of members count too. Two ids
  // show the comma between entries and none after the last, and the backslashes of the path come
  // out doubled.
  EXPECT_EQ(manifestText(Browser::edge, "nudge.host", "C:\\Users\\Zoë\\nudge-host.exe", ids),
            "{\n"
            "  \"name\": \"nudge.host\",\n"
            "  \"description\": \"nudge: moves the pointer by small relative steps\",\n"
            "  \"path\": \"C:\\\\Users\\\\Zoë\\\\nudge-host.exe\",\n"
            "  \"type\": \"stdio\",\n"
            "  \"allowed_origins\": [\n"
            "    \"chrome-extension://abcdefghijklmnopabcdefghijklmnop/\",\n"
            "    \"chrome-extension://ponmlkjihgfedcbaponmlkjihgfedcba/\"\n"
            "  ]\n"
            "}\n");
}

TEST(ManifestText, Firefox) {
  const std::vector<std::string> ids{"nudge@example.org"};
  // Firefox ids go into the list as they are, with no scheme and no slash around them.
  EXPECT_EQ(manifestText(Browser::firefox, "nudge.host", "/opt/nudge/nudge-host", ids),
            "{\n"
            "  \"name\": \"nudge.host\",\n"
            "  \"description\": \"nudge: moves the pointer by small relative steps\",\n"
            "  \"path\": \"/opt/nudge/nudge-host\",\n"
            "  \"type\": \"stdio\",\n"
            "  \"allowed_extensions\": [\n"
            "    \"nudge@example.org\"\n"
            "  ]\n"
            "}\n");
}

// Ties the writer to the review: whatever manifestText produces for a browser has to pass that
// browser's checks, with the path and the list read back unchanged.
TEST(ManifestText, ReadsBackSoundForEveryBrowser) {
  for (Browser browser : allBrowsers) {
    // The id for Firefox is a GUID in braces here, the other form besides the one that looks like
    // an e-mail address.
    const std::vector<std::string> ids{isChromiumFamily(browser) ? chromeId : "{12345678-9abc-def0-1234-56789abcdef0}"};
    const std::string text = manifestText(browser, "com.example.nudge", oddHostPath(), ids);
    const ManifestReview review = reviewManifest(browser, "com.example.nudge", text);
    // The message after << is evaluated only if the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(review.problems.empty()) << browserName(browser) << ": " << review.problems.front();
    EXPECT_TRUE(writtenByUs(text));
    EXPECT_EQ(review.hostPath, oddHostPath());
    EXPECT_EQ(review.allowed,
              std::vector<std::string>{isChromiumFamily(browser) ? chromeExtensionOrigin(chromeId) : ids[0]});
  }
}

// A manifest with one member changed, as people and other tools write them.
std::string manifestWith(std::string_view key, std::string_view json) {
  // json is put in as raw JSON, so it can be of any kind, and an empty json leaves the member out
  // altogether.
  std::string text = "{";
  // The pair is copied for each round, which lets the lines below change value. The path starts
  // empty because it needs escaping first.
  for (auto [member, value] : {std::pair<std::string_view, std::string>{"name", "\"nudge.host\""},
                               {"description", "\"a host\""},
                               {"path", ""},
                               {"type", "\"stdio\""},
                               {"allowed_origins", "[\"chrome-extension://" + chromeId + "/\"]"}}) {
    // Has to come before the replacement: the other way round, a test that passes an empty json
    // for "path" would get the default path back instead of no path.
    if (member == "path") appendJsonString(value, oddHostPath());
    if (member == key) value = json;
    if (value.empty()) continue;
    // A size above 1 means that a member already follows the opening brace. Counting this way
    // keeps the commas right when the first member is left out.
    if (text.size() > 1) text += ",";
    appendJsonString(text, member);
    text += ":" + value;
  }
  return text + "}";
}

TEST(ManifestReview, NamesEachFaultAndItsFix) {
  // Each entry spoils one member of a manifest that is otherwise sound for Chromium. An empty json
  // stands for a missing member, while "\"\"" is a member that holds an empty string.
  const struct {
    std::string key, json, problem;
  } cases[] = {
      {"name", "\"Nudge.Host\"", "\"name\" 'Nudge.Host' has characters browsers refuse"},
      {"name", "\"other.host\"", "\"name\" is 'other.host' but the file is found as 'nudge.host'"},
      {"name", "", "\"name\" is missing"},
      {"description", "\"\"", "\"description\" is empty, which Chromium refuses"},
      {"path", "\"\"", "\"path\" '' is not absolute: run nudge-register install --host"},
      {"path", "7", "\"path\" is a number, not a string"},
      {"type", "\"stdin\"", "\"type\" is 'stdin', but must be 'stdio'"},
      {"allowed_origins", "[\"chrome-extension://" + chromeId + "\"]",
       "lacks the trailing slash, so it matches no extension: write 'chrome-extension://" + chromeId + "/'"},
      {"allowed_origins", "[\"chrome-extension://" + chromeId + "/popup.html\"]", "has a path after the id"},
      {"allowed_origins", "[\"chrome-extension://*/\"]", "is not an extension origin"},
      {"allowed_origins", "[\"" + chromeId + "\"]", "is not an extension origin"},
      {"allowed_origins", "[]", "\"allowed_origins\" is empty"},
      {"allowed_origins", "\"chrome-extension://" + chromeId + "/\"", "\"allowed_origins\" is a string, not a list"},
      {"allowed_origins", "", "\"allowed_origins\" is missing"},
  };
  for (const auto& c : cases) {
    const std::string text = manifestWith(c.key, c.json);
    const ManifestReview review = reviewManifest(Browser::chromium, "nudge.host", text);
    // Exactly one problem, so a fault must not set off a second message: a name with capitals also
    // differs from "nudge.host", yet only the capitals are reported.
    ASSERT_EQ(review.problems.size(), 1u) << text;
    EXPECT_NE(review.problems[0].find(c.problem), std::string::npos) << text << "\n" << review.problems[0];
    // manifestWith describes the manifest as "a host", which is not the description nudge-register
    // writes.
    EXPECT_FALSE(writtenByUs(text));
  }
}

TEST(ManifestReview, ARelativePathOnlyWhereBrowsersReadItAgainstTheManifestsFolder) {
  for (Browser browser : {Browser::chrome, Browser::firefox}) {
    const std::string text =
        manifestText(browser, "nudge.host", "nudge-host.exe",
                     std::vector<std::string>{isChromiumFamily(browser) ? chromeId : "nudge@example.org"});
    // The path is reported back in either case; relativeHostPaths decides only whether it also
    // counts as a problem.
    const ManifestReview review = reviewManifest(browser, "nudge.host", text);
    EXPECT_EQ(review.hostPath, "nudge-host.exe");
    if (relativeHostPaths) {
      EXPECT_TRUE(review.problems.empty()) << review.problems.front();
    } else {
      ASSERT_EQ(review.problems.size(), 1u);
      EXPECT_NE(review.problems[0].find("\"path\" 'nudge-host.exe' is not absolute"), std::string::npos);
    }
  }
}

TEST(ManifestReview, FirefoxReadsItsOwnKeys) {
  // The two families' manifests differ only in the list of extensions, so reading a Chrome
  // manifest as Firefox leaves that one problem.
  const std::string chromium = manifestText(Browser::chrome, "nudge.host", oddHostPath(), std::vector{chromeId});
  auto review = reviewManifest(Browser::firefox, "nudge.host", chromium);
  ASSERT_EQ(review.problems.size(), 1u);
  EXPECT_NE(review.problems[0].find("it lists \"allowed_origins\", which firefox does not read: it needs "
                                    "\"allowed_extensions\""),
            std::string::npos)
      << review.problems[0];
  // manifestText writes ids without checking them, which is why an invalid one gets as far as the
  // review.
  const std::string firefox =
      manifestText(Browser::firefox, "nudge.host", oddHostPath(), std::vector<std::string>{"not an id"});
  review = reviewManifest(Browser::firefox, "nudge.host", firefox);
  ASSERT_EQ(review.problems.size(), 1u);
  EXPECT_NE(review.problems[0].find("'not an id' is not a Firefox add-on id"), std::string::npos);
}

TEST(ManifestReview, TakesWhatTheBrowserTakes) {
  // Chromium matches the origin against a pattern, which may end in "/*";
  // Firefox's names may hold uppercase letters.
  EXPECT_TRUE(reviewManifest(Browser::chromium, "nudge.host",
                             manifestWith("allowed_origins", "[\"chrome-extension://" + chromeId + "/*\"]"))
                  .problems.empty());
  const std::string firefox =
      manifestText(Browser::firefox, "Nudge_Host", oddHostPath(), std::vector<std::string>{"nudge@example.org"});
  EXPECT_TRUE(reviewManifest(Browser::firefox, "Nudge_Host", firefox).problems.empty());
  EXPECT_FALSE(reviewManifest(Browser::chrome, "Nudge_Host", firefox).problems.empty());
}

// Each as Chromium 156 reads a manifest (the browser-policies suite runs
// the same edits against it) and as Firefox's strict reader of UTF-8 does.
TEST(ManifestReview, ReadsTheTextAsEachBrowsersReaderDoes) {
  // Replaces the first place where from occurs. It has to occur: otherwise find gives npos and
  // replace throws std::out_of_range. For "{" that place is the start of the text, so the edit
  // lands in front of the whole object.
  const auto edited = [](Browser browser, std::string_view from, std::string_view to) {
    std::string text = manifestText(browser, "nudge.host", oddHostPath(),
                                    std::vector<std::string>{isChromiumFamily(browser) ? chromeId : "a@b.org"});
    const std::size_t at = text.find(from);
    return text.replace(at, from.size(), to);
  };
  // The edits to the description leave it a string that is not empty, so a manifest that can be
  // read has no other problem. The byte \xff fails inside a string but passes inside a comment,
  // since the rule about UTF-8 is for strings. "\\x41" puts the escape \x41 into the JSON, not the
  // letter A.
  const struct {
    std::string_view from, to;
    bool chromium, firefox;  // read
  } cases[] = {
      {"nudge: moves", "nudge\xff: moves", false, false},
      {"nudge: moves", "nudge: \xed\xa0\x80moves", false, false},
      {"{", "// a note\n{", true, false},
      {"{", "/* \xff */{", true, false},
      {"{", "\xef\xbb\xbf{", true, false},
      {"nudge: moves", "nudge:\nmoves", true, false},
      {"nudge: moves", "nudge\\x41: moves", true, false},
      {"\n  ]", ",\n  ]", false, false},  // a trailing comma
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.to));
    for (Browser browser : {Browser::chromium, Browser::firefox}) {
      const ManifestReview review = reviewManifest(browser, "nudge.host", edited(browser, c.from, c.to));
      const bool read = browser == Browser::chromium ? c.chromium : c.firefox;
      EXPECT_EQ(review.problems.empty(), read) << (review.problems.empty() ? "" : review.problems[0]);
      if (!read) {
        // These words occur only in the problem for a text that does not parse, so the check rules
        // out that some later fault was found instead.
        EXPECT_NE(review.problems.at(0).find(" reads it ("), std::string::npos) << review.problems[0];
      }
    }
  }
}

TEST(ManifestReview, RefusesWhatIsNotAnObject) {
  // The text is 8 bytes long, 0 to 7, so byte 8 is its end, where the value should have started.
  EXPECT_NE(reviewManifest(Browser::chrome, "nudge.host", "{\"name\":")
                .problems.at(0)
                .find("it is not JSON as chrome reads it (at byte 8"),
            std::string::npos);
  // An array is valid JSON and passes the parser, so this reaches the check of the kind that comes
  // after it.
  EXPECT_NE(reviewManifest(Browser::chrome, "nudge.host", "[]").problems.at(0).find("it holds an array, not an object"),
            std::string::npos);
}

}  // namespace
}  // namespace nudge::registration
