/*
 * Feeds command lines to parseArguments and checks the Options or the refusal that comes back,
 * then holds the command table and the usage text against the parser and browserTable. Each case
 * is written as one string, which split cuts into the arguments. Where a case names no browser,
 * the expected list is computed from browserTable by defaults, so a new default browser needs no
 * edit here; where browsers are named, the list is written out in the table's order.
 */
#include "registration/command/options.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "registration/command/table.hpp"

namespace nudge::registration {
namespace {

// The sixteen letters a to p twice over: 32 letters, the form the parser asks for when it refuses
// 'abc'.
const std::string chromeId = "abcdefghijklmnopabcdefghijklmnop";

// Cuts at whitespace and knows no quoting, so a value in a case cannot hold a space. An empty line
// gives no arguments at all, which is how the "a command is missing" case is reached.
std::vector<std::string> split(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> result;
  for (std::string word; in >> word;) result.push_back(word);
  return result;
}

// Joins the names in the order the options hold them, so comparing the string checks order and
// duplicates as well as membership.
std::string browserList(const Options& options) {
  std::string names;
  for (Browser browser : options.browsers) {
    if (!names.empty()) names += ',';
    names += browserName(browser);
  }
  return names;
}

// The browsers of the table handled when none is named, "a,b,c": of one
// family or both, and those that follow --user-data-dir.
std::string defaults(std::optional<Family> family, bool followingUserDataDir = false) {
  std::string names;
  for (const BrowserFacts& row : browserTable) {
    // A family of nullopt filters nothing. followingUserDataDir only narrows the list further:
    // with Family::chromium, it drops a default row such as brave that does not follow the option.
    if (!row.byDefault || (family && row.family != *family) || (followingUserDataDir && !row.followsUserDataDir))
      continue;
    if (!names.empty()) names += ',';
    names += row.name;
  }
  return names;
}

TEST(Arguments, ChooseBrowsersAndValues) {
  // Named browsers come out once and in the table's order, whatever the order given: firefox,
  // chromium, chromium is expected as "chromium,firefox".
  const struct {
    std::string line, browsers;
  } cases[] = {
      // install: every default browser an id was given for
      {"install --chrome-extension " + chromeId, defaults(Family::chromium)},
      {"install --firefox-extension nudge@example.org", defaults(Family::firefox)},
      {"install --firefox-extension=nudge@example.org --chrome-extension=" + chromeId, defaults(std::nullopt)},
      {"install --chrome-extension " + chromeId +
           " --browser firefox --browser chromium --browser chromium"
           " --firefox-extension nudge@example.org",
       "chromium,firefox"},
      {"install --chrome-extension " + chromeId + " --browser chromium --user-data-dir /tmp/p --host /x/h", "chromium"},
      {"install --chrome-extension " + chromeId +
           " --firefox-extension nudge@example.org --browser chromium"
           " --browser firefox",
       "chromium,firefox"},
      {"uninstall", defaults(std::nullopt)},
      {"uninstall --chrome-extension " + chromeId, defaults(Family::chromium)},
      {"uninstall --firefox-extension nudge@example.org", defaults(Family::firefox)},
      {"check --browser edge --name com.example.nudge", "edge"},
      // Brave reads its default user-data folder whatever --user-data-dir says.
      {"check --user-data-dir /tmp/p", defaults(Family::chromium, true)},
      // Channels and forks by name only, in the table's order.
      {"install --firefox-extension a@b --browser zen --browser librewolf --browser thunderbird",
       "librewolf,zen,thunderbird"},
      {"check --browser brave-nightly --browser chrome-canary --browser edge-dev",
       "chrome-canary,edge-dev,brave-nightly"},
  };
  for (const auto& c : cases) {
    auto options = parseArguments(split(c.line));
    // Ends the test at the first refused line, since the next statement dereferences options,
    // which must then hold a value.
    ASSERT_TRUE(options) << c.line << ": " << options.error();
    EXPECT_EQ(browserList(*options), c.browsers) << c.line;
  }
  // These two check the helper, not the parser: if brave were no default, or followed the option,
  // the case of check with --user-data-dir would pass without showing that any browser is left
  // out.
  EXPECT_TRUE(defaults(Family::chromium).contains("brave"));
  EXPECT_FALSE(defaults(Family::chromium, true).contains("brave"));
  // The first id comes again as the third, so the list must keep two ids, in the order first seen.
  // Values are given both as a separate word and after '='.
  auto options = parseArguments(split("install --chrome-extension " + chromeId + " --chrome-extension " +
                                      std::string(32, 'p') + " --chrome-extension " + chromeId +
                                      " --name com.example.nudge --host relative/host --user-data-dir=/tmp/p"));
  ASSERT_TRUE(options) << options.error();
  EXPECT_EQ(options->command, Command::install);
  EXPECT_EQ(options->chromeExtensions, (std::vector<std::string>{chromeId, std::string(32, 'p')}));
  EXPECT_EQ(options->name, "com.example.nudge");
  // A relative host stays exactly as typed; parsing does not resolve it against the current
  // folder.
  EXPECT_EQ(options->host, "relative/host");
  EXPECT_EQ(options->userDataDir, "/tmp/p");
  // Written out rather than taken from defaultHostName, so that changing the constant fails here.
  EXPECT_EQ(parseArguments(split("check"))->name, "nudge.host");
  EXPECT_FALSE(options->replace);
  EXPECT_TRUE(parseArguments(split("install --replace --chrome-extension " + chromeId))->replace);
  EXPECT_EQ(parseArguments(split("--version"))->command, Command::version);
  EXPECT_EQ(parseArguments(split("--help"))->command, Command::help);
}

TEST(Arguments, RefuseWithTheFix) {
  // refusal is a part of the expected sentence, enough to tell which rule refused the line.
  // Several lines break a rule only by combining options that are each valid alone, such as an id
  // of one family with a browser of the other.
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
       "--firefox-extension is given, but no Firefox-family browser is chosen"},
      {"install --chrome-extension " + chromeId + " --browser brave --user-data-dir /p",
       "--user-data-dir: brave reads hosts from its default user-data folder"},
      {"check --browser brave-beta --user-data-dir /p", "--user-data-dir: brave-beta reads hosts from its default"},
      {"check --browser zen --user-data-dir /p", "--user-data-dir is for Chromium-family browsers; register zen"},
      {"layout --chrome-extension " + chromeId + " --family fedora", "unknown family 'fedora': write debian, rpm"},
      {"install --chrome-extension " + chromeId + " --firefox-extension a@b --user-data-dir /p",
       "--firefox-extension has no use with --user-data-dir"},
      {"check --browser firefox --user-data-dir /p", "--user-data-dir is for Chromium-family browsers"},
      {"install --chrome-extension " + chromeId + " --name Nudge", "'Nudge' is not a host name browsers accept"},
      {"check --name a --name b", "--name is given twice"},
      {"install --chrome-extension " + chromeId + " --host", "--host needs a value"},
      {"uninstall --host /x", "--host belongs to install and layout only"},
      {"check --chrome-extension " + chromeId, "--chrome-extension belongs to install, uninstall and layout only"},
      {"uninstall --replace", "--replace belongs to install only"},
      {"install --replace=yes --chrome-extension " + chromeId, "--replace takes no value"},
      {"uninstall --chrome-extension " + chromeId + " --browser firefox", "--browser firefox needs"},
      {"check --verbose", "unknown option '--verbose'"},
      {"check chromium", "unexpected argument 'chromium'"},
      {"layout", "layout needs at least one --chrome-extension ID or --firefox-extension ID"},
      {"layout --chrome-extension " + chromeId + " --platform macos", "unknown platform 'macos'"},
      {"layout --chrome-extension " + chromeId + " --scope everyone", "unknown scope 'everyone'"},
      {"layout --chrome-extension " + chromeId + " --product a\\b", "--product needs a name without"},
      {"layout --chrome-extension " + chromeId + " --user-data-dir /p", "--user-data-dir has no use with layout"},
      {"install --chrome-extension " + chromeId + " --scope system", "--scope belongs to layout only"},
  };
  for (const auto& c : cases) {
    auto options = parseArguments(split(c.line));
    // Must stop here if the line was accepted: error() may be read only when there is no value.
    ASSERT_FALSE(options) << c.line;
    EXPECT_NE(options.error().find(c.refusal), std::string::npos) << c.line << ": " << options.error();
  }
}

// The table is the one list of commands and of the options each takes: a
// name misspelt in a row would leave its option unknown or misplaced.
TEST(Commands, EachTakesTheOptionsItsRowLists) {
  // Pins the order of the rows as well as the joining, with commas between names and "or" before
  // the last.
  EXPECT_EQ(commandNames(), "install, uninstall, check, layout, id, --version or --help");
  for (const CommandRow& row : commandTable()) {
    // Addresses are compared, not contents: a second row with the same name would be found as the
    // first one and fail here.
    EXPECT_EQ(commandNamed(row.name), &row);
    EXPECT_EQ(&commandRow(row.command), &row);
    for (std::string_view option : row.options) {
      // The value x need not suit the option, and install still lacks an id for most of them, so
      // many of these lines are refused. Only refusals that call the option unknown or misplaced
      // count as failures. Rows without options skip this loop.
      const auto options = parseArguments(std::vector<std::string>{std::string(row.name), std::string(option) + "=x"});
      // An accepted line leaves the text empty, in which none of the three phrases is found.
      const std::string refusal = options ? "" : options.error();
      for (const std::string_view wrong : {"unknown option", "belongs to", "has no use"})
        EXPECT_EQ(refusal.find(wrong), std::string::npos) << row.name << " " << option << ": " << refusal;
    }
  }
  EXPECT_EQ(commandNamed("-h")->command, Command::help);
}

// The usage text lists the table's browsers, the defaults first, in lines
// that fit a terminal of 100 columns.
TEST(Usage, ListsEveryBrowserOfTheTable) {
  const std::string usage(usageText());
  // The browser list runs from its option to the next one, --name, and "by name only:" divides
  // defaults from the rest. Both later searches start at from, so it has to be found first.
  const std::size_t from = usage.find("  --browser B"), byName = usage.find("by name only:", from),
                    to = usage.find("\n  --name", from);
  // A missing start or divider gives npos, the largest value, which cannot be less than what
  // follows and so fails one of these two.
  ASSERT_LT(from, byName);
  ASSERT_LT(byName, to);
  // Each name once, as a word: the text between the delimiters around it.
  for (const BrowserFacts& row : browserTable) {
    std::size_t found = std::string::npos, count = 0;
    for (std::size_t at = usage.find(row.name, from); at < to; at = usage.find(row.name, at + 1)) {
      const char after = usage[at + row.name.size()];
      // Keeps a name inside a longer one from counting: in "brave-nightly", brave is followed by
      // '-' and is passed over.
      if (usage[at - 1] != '-' && (after == ',' || after == ' ' || after == '\n')) {
        found = at;
        ++count;
      }
    }
    // Zero means the browser is missing from the usage text, two that it is listed twice.
    EXPECT_EQ(count, 1U) << row.name;
    // A default must stand before the divider and the others after it; found stays npos if there
    // was no match, which counts as after.
    EXPECT_EQ(found < byName, row.byDefault) << row.name;
  }
  for (std::size_t at = 0, end; at < usage.size(); at = end + 1) {
    end = usage.find('\n', at);
    // The length leaves out the newline and counts bytes: 100 passes, 101 fails, and an empty line
    // is 0.
    EXPECT_LE(end - at, 100U) << usage.substr(at, end - at);
  }
}

}  // namespace
}  // namespace nudge::registration
