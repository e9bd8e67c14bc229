/*
 * Checks how settings are gathered from policy documents and registry keys and how a host is
 * judged by them, all on data built in memory, so no policy folder or registry is read. Several
 * tests are tables walked by a loop, one row to a case; those on precedence feed several sources
 * into one NativeMessagingPolicies, where the order of the calls is what is tested. Some compare
 * whole messages, so rewording one in the code means changing it here too.
 */
#include "registration/browsers/policy.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

namespace nudge::registration {
namespace {

using List = std::vector<std::string>;

// Gives each policy a source of its own, so that a message quoting the wrong setting's source
// shows up. nullopt leaves a policy unset, which differs from setting an empty list.
NativeMessagingPolicies policiesOf(std::optional<List> blocklist, std::optional<List> allowlist,
                                   std::optional<bool> userLevelHosts) {
  NativeMessagingPolicies policies;
  if (blocklist) policies.blocklist = PolicySetting<List>{*blocklist, "block.json"};
  if (allowlist) policies.allowlist = PolicySetting<List>{*allowlist, "allow.json"};
  if (userLevelHosts) policies.userLevelHosts = PolicySetting<bool>{*userLevelHosts, "hosts.json"};
  return policies;
}

TEST(Policies, TheBrowsersRuleForAHost) {
  const struct {
    // nullopt is an unset policy, List{} one that is set and holds nothing.
    std::optional<List> blocklist, allowlist;
    std::optional<bool> userLevelHosts;
    Permission permission;
  } cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, Permission::all},
      {List{"*"}, std::nullopt, std::nullopt, Permission::refused},
      {List{"other.host", "nudge.host"}, std::nullopt, std::nullopt, Permission::refused},
      {List{"other.host"}, std::nullopt, std::nullopt, Permission::all},
      // Names are matched whole and exactly; "*" is a wildcard in the blocklist only.
      {List{"nudge.*", "NUDGE.HOST"}, std::nullopt, std::nullopt, Permission::all},
      {List{"*"}, List{"nudge.host"}, std::nullopt, Permission::all},
      {List{"*"}, List{"*"}, std::nullopt, Permission::refused},
      {List{"*"}, List{}, std::nullopt, Permission::refused},
      // An allowlist without a blocklist changes nothing.
      {std::nullopt, List{"other.host"}, std::nullopt, Permission::all},
      {std::nullopt, std::nullopt, false, Permission::systemOnly},
      {std::nullopt, std::nullopt, true, Permission::all},
      {List{"*"}, List{"nudge.host"}, false, Permission::systemOnly},
      // A refusal comes first: no manifest helps then.
      {List{"*"}, std::nullopt, false, Permission::refused},
  };
  for (const auto& c : cases) {
    const PolicyVerdict verdict = judgePolicies(policiesOf(c.blocklist, c.allowlist, c.userLevelHosts), "nudge.host");
    EXPECT_EQ(verdict.permission, c.permission) << verdict.text();
    // Ties the reason to the permission in both directions: a host that may run gets no reason,
    // and any other verdict must give one.
    EXPECT_EQ(verdict.reason.empty(), c.permission == Permission::all) << verdict.text();
  }
}

TEST(Policies, AVerdictNamesThePolicyWhereItWasSetAndWhatHelps) {
  // The block comes from "*" and the allowlist is set without the host, so the message must quote
  // "*" rather than the host and name the source of both policies.
  auto verdict = judgePolicies(policiesOf(List{"*"}, List{"other.host"}, std::nullopt), "nudge.host");
  EXPECT_EQ(verdict.text(),
            "the policy NativeMessagingBlocklist (set in block.json) holds \"*\" and NativeMessagingAllowlist (set in "
            "allow.json) does not hold \"nudge.host\", so the browser refuses nudge.host: ask the administrator to "
            "add \"nudge.host\" to NativeMessagingAllowlist");
  // Takes the other branch of both choices: the blocklist holds the name itself, and the allowlist
  // has no source to name because it is not set.
  verdict = judgePolicies(policiesOf(List{"nudge.host"}, std::nullopt, std::nullopt), "nudge.host");
  EXPECT_NE(verdict.reason.find("holds \"nudge.host\" and NativeMessagingAllowlist is not set"), std::string::npos)
      << verdict.reason;
  verdict = judgePolicies(policiesOf(std::nullopt, std::nullopt, false), "nudge.host");
  EXPECT_EQ(verdict.text(),
            "the policy NativeMessagingUserLevelHosts is false (set in hosts.json), so the browser reads no per-user "
            "registration: install nudge's system-wide package, or ask the administrator to allow per-user hosts");
}

TEST(Policies, DocumentsTakenInOrderTheLastOneWinsForEachPolicy) {
  NativeMessagingPolicies policies;
  // The 7 is dropped and leaves a line in ignored, which the next document has to remove. The
  // false must outlast both later documents, as neither names that policy.
  takePolicyDocument(policies,
                     R"({"NativeMessagingBlocklist": ["*", 7], "NativeMessagingUserLevelHosts": false, "Other": 1})",
                     "a.json");
  takePolicyDocument(policies, R"({"NativeMessagingBlocklist": ["x.y"], "HomepageLocation": "z"})", "b.json");
  // An empty object is a file that was read and sets nothing: it neither clears earlier policies
  // nor leaves a line.
  takePolicyDocument(policies, "{}", "c.json");
  ASSERT_TRUE(policies.blocklist);
  EXPECT_EQ(policies.blocklist->value, List{"x.y"});
  EXPECT_EQ(policies.blocklist->source, "b.json");
  ASSERT_TRUE(policies.userLevelHosts);
  EXPECT_FALSE(policies.userLevelHosts->value);
  EXPECT_EQ(policies.userLevelHosts->source, "a.json");
  EXPECT_FALSE(policies.allowlist);
  // What a.json said of the blocklist no longer counts.
  EXPECT_TRUE(policies.ignored.empty()) << policies.ignored.front();
}

// Each as Chromium 156 reads a policy file (the browser-policies suite runs
// the same rules against it): true when it reads the file, false when it
// skips the file whole.
TEST(Policies, FilesAsChromiumReadsThemOrSkipsThem) {
  // Every document but the empty one carries this valid setting, so whether the allowlist ends up
  // set tells whether the file was read or skipped whole.
  const std::string allow = R"("NativeMessagingAllowlist": ["nudge.host"])";
  // Makes 198 nested arrays, which together with the object around them are 199 levels and still
  // read. The row that wraps them in one more array reaches 200 and is skipped.
  const std::string nested199 = std::string(198, '[') + std::string(198, ']');
  const struct {
    // Raw bytes such as \xff are spliced in from ordinary literals, because a raw literal would
    // keep the backslash and letters as text. Where an escape stands inside a raw literal, as in
    // b\x41, it is the JSON reader that must deal with it.
    std::string document;
    bool read;
  } cases[] = {
      {"{" + allow + "}", true},
      {"{" + allow + ", // a comment \xff\n}", true},
      {"{/* \xff */" + allow + " /* c */ : 1}", false},  // a comment where no white space may be
      {"{" + allow + " /* c */, \"x\" /* d */ : /* e */ 1}", true},
      {"{" + allow + "} // no newline at the end", true},
      {R"({"NativeMessagingAllowlist": ["nudge.host",],})", true},
      {"{" + allow + R"(, "x": "a)" + "\n\r" + R"(b\x41", "y": "a)" + "\x7f\xef\xbf\xbf\"}", true},
      {"\xef\xbb\xbf{" + allow + "}", true},
      {"{" + allow + R"(, "x": )" + nested199 + "}", true},
      // What fails Chromium's reader: the whole file is skipped.
      {"{" + allow + R"(, "x": ")" + "\xff\"}", false},
      {"{" + allow + R"(, ")" + "\xff\": 1}", false},
      {"{" + allow + R"(, "x": ")" + "\xc0\x80\"}", false},
      {"{" + allow + R"(, "x": ")" + "\xed\xa0\x80\"}", false},
      {"{" + allow + R"(, "x": "\ud800"})", false},
      {"{" + allow + R"(, "x": {,}})", false},
      {"{" + allow + R"(, "x": [,]})", false},
      {"{" + allow + R"(, "x": [1,,]})", false},
      {"{" + allow + ",,}", false},
      {"{" + allow + R"(, "x": "a)" + "\tb\"}", false},
      {"{" + allow + R"(, "x": "\v"})", false},
      {"{" + allow + R"(, "x": "\xZZ"})", false},
      {"{" + allow + "} /*", false},
      {"{" + allow + R"(, "x": 1e400})", false},
      {"{" + allow + R"(, "x": 01})", false},
      {"{" + allow + R"(, "x": [)" + nested199 + "]}", false},
      {"[{" + allow + "}]", false},
      {"", false},
  };
  for (const auto& c : cases) {
    // Cut to 80 bytes, since the nested rows run to several hundred.
    SCOPED_TRACE(c.document.substr(0, 80));
    NativeMessagingPolicies policies;
    takePolicyDocument(policies, c.document, "p.json");
    EXPECT_EQ(policies.allowlist.has_value(), c.read);
    // Stops the test on a mismatch, as front() below needs a line to be there. A skipped file
    // leaves exactly one line, whatever is wrong with it, and a file that is read leaves none in
    // these rows.
    ASSERT_EQ(policies.ignored.size(), c.read ? 0u : 1u);
    if (!c.read) {
      EXPECT_TRUE(policies.ignored.front().starts_with("the browser skips p.json: ")) << policies.ignored[0];
    }
  }
}

TEST(Policies, AWinningValueOfTheWrongTypeUnsetsItsPolicy) {
  NativeMessagingPolicies policies;
  // Sets both policies properly first, so that the checks below show them being cleared and not
  // merely left unset.
  takePolicyDocument(policies, R"({"NativeMessagingBlocklist": ["*"], "NativeMessagingUserLevelHosts": false})",
                     "a.json");
  // A file's values are not converted: the string "*" makes no list and 0 is not false. The
  // registry is laxer, where takePolicyKey reads a DWORD 0 as false.
  takePolicyDocument(policies,
                     R"({"NativeMessagingBlocklist": "*", "NativeMessagingUserLevelHosts": 0,
                         "NativeMessagingAllowlist": [5, "nudge.host", null]})",
                     "b.json");
  EXPECT_FALSE(policies.blocklist);
  EXPECT_FALSE(policies.userLevelHosts);
  ASSERT_TRUE(policies.allowlist);
  EXPECT_EQ(policies.allowlist->value, List{"nudge.host"});
  // The lines follow the order in which takePolicyDocument looks policies up, blocklist,
  // allowlist, then userLevelHosts, and not the order in b.json, where the allowlist comes last.
  EXPECT_EQ(policies.ignored,
            (List{"NativeMessagingBlocklist (set in b.json) is a string, not a list of host names: the browser "
                  "ignores it",
                  "NativeMessagingAllowlist (set in b.json) holds a number, which the browser drops: only strings "
                  "count",
                  "NativeMessagingAllowlist (set in b.json) holds null, which the browser drops: only strings count",
                  "NativeMessagingUserLevelHosts (set in b.json) is a number, not true or false: the browser "
                  "ignores it"}));
  // With the blocklist unset the allowlist has nothing to lift, so the host may run; the notes
  // must reach the verdict even so.
  const PolicyVerdict verdict = judgePolicies(policies, "nudge.host");
  EXPECT_EQ(verdict.permission, Permission::all);
  EXPECT_EQ(verdict.notes, policies.ignored);
}

TEST(Policies, ChromiumsStringToInt) {
  // Ends with the largest and smallest 32-bit numbers, the last that pass; the list of failures
  // below has the next number beyond each.
  for (const char* number : {"0", "1", "007", "+1", "-5", "2147483647", "-2147483648"}) {
    SCOPED_TRACE(number);
    EXPECT_TRUE(chromiumInteger(number));
  }
  // Checks the value as well, since this number is gathered as 2147483648 and fits 32 bits once
  // negated.
  EXPECT_EQ(chromiumInteger("-2147483648"), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(chromiumInteger("+12"), 12);
  // The last text is a full-width digit: in UTF-8 it is several bytes, none of them between '0'
  // and '9'.
  for (const char* text : {"", "-", "+", "+-1", " 1", "1 ", "2147483648", "-2147483649", "1e2", "0x1", "１"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(chromiumInteger(text));
  }
}

RegistryValue text(std::string value) { return {RegistryValue::Kind::string, std::move(value), 0}; }
RegistryValue dword(std::int32_t value) { return {RegistryValue::Kind::integer, {}, value}; }
// An empty initializer is enough because a RegistryValue's kind is unread by default.
RegistryValue unread() { return {}; }

// The registry as Chromium's RegistryDict converts it, on any platform;
// policy-win32_test.cpp reads the same from the registry itself.
TEST(Policies, RegistryListsAsChromiumConvertsThem) {
  // The JSON rows show where registry text differs from a policy file: a trailing comma passes in
  // both, but a // comment, which a file may hold, makes the registry's text unreadable.
  const struct {
    const char* what;
    PolicyKey key;
    // nullopt expects the policy to stay unset, List{} expects it set without entries. The row
    // where an empty subkey beats a value holding "*" depends on that difference.
    std::optional<List> blocklist;
  } cases[] = {
      {"every numbered value, gaps and 0 too",
       {{}, {{"NativeMessagingBlocklist", {{"1", text("a")}, {"3", text("*")}, {"0", text("z")}, {"x", text("y")}}}}},
       List{"a", "*", "z"}},
      {"signs and zeros as StringToInt takes them",
       {{}, {{"NativeMessagingBlocklist", {{"+1", text("a")}, {"-5", text("b")}, {"007", text("c")}}}}},
       List{"a", "b", "c"}},
      {"an entry that is no string is dropped, the rest kept",
       {{}, {{"NativeMessagingBlocklist", {{"1", text("a")}, {"2", dword(0)}, {"3", text("*")}, {"4", unread()}}}}},
       List{"a", "*"}},
      {"a JSON list in a string value",
       {{{"NativeMessagingBlocklist", text(R"(["*", 5, "b",])")}}, {}},
       List{"*", "b"}},
      {"the subkey wins over the value",
       {{{"NativeMessagingBlocklist", text(R"(["*"])")}}, {{"NativeMessagingBlocklist", {}}}},
       List{}},
      {"names match exactly",
       {{{"nativemessagingblocklist", text(R"(["*"])")}}, {{"NATIVEMESSAGINGBLOCKLIST", {{"1", text("*")}}}}},
       std::nullopt},
      {"a string that is no JSON list", {{{"NativeMessagingBlocklist", text("*")}}, {}}, std::nullopt},
      {"JSON with a comment", {{{"NativeMessagingBlocklist", text(R"(["*"] // c)")}}, {}}, std::nullopt},
      {"a JSON object", {{{"NativeMessagingBlocklist", text(R"({"1": "*"})")}}, {}}, std::nullopt},
      {"a DWORD", {{{"NativeMessagingBlocklist", dword(1)}}, {}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    NativeMessagingPolicies policies;
    takePolicyKey(policies, c.key, "HKLM\\P");
    // Must stop the test on a mismatch, because the list is dereferenced below whenever the row
    // expects one.
    ASSERT_EQ(policies.blocklist.has_value(), c.blocklist.has_value());
    if (!c.blocklist) continue;
    List got = policies.blocklist->value;
    List wanted = *c.blocklist;
    // Both sides are sorted, so these rows check which entries are taken and not their order.
    std::ranges::sort(got);
    std::ranges::sort(wanted);
    EXPECT_EQ(got, wanted);
    EXPECT_EQ(policies.blocklist->source, "HKLM\\P\\NativeMessagingBlocklist");
  }
}

TEST(Policies, RegistryBooleansAndTheMachinesHiveFirst) {
  const struct {
    RegistryValue value;
    // nullopt marks a value that cannot be converted; the loop then expects one line in ignored,
    // and none for a value that can.
    std::optional<bool> userLevelHosts;
  } cases[] = {
      {dword(0), false},
      {dword(7), true},
      {text("0"), false},
      {text("+1"), true},
      {text("true"), std::nullopt},
      {text(" 0"), std::nullopt},
      {unread(), std::nullopt},
  };
  for (const auto& c : cases) {
    NativeMessagingPolicies policies;
    takePolicyKey(policies, {{{"NativeMessagingUserLevelHosts", c.value}}, {}}, "HKLM\\P");
    EXPECT_EQ(policies.userLevelHosts ? std::optional(policies.userLevelHosts->value) : std::nullopt, c.userLevelHosts);
    EXPECT_EQ(policies.ignored.size(), c.userLevelHosts ? 0u : 1u);
  }
  // What the machine's hive cannot convert is not set there: the user's counts then.
  NativeMessagingPolicies policies;
  // "no" is not a number, so that policy stays open for the next hive, while "[]" is a proper list
  // and settles the allowlist as empty.
  takePolicyKey(policies,
                {{{"NativeMessagingUserLevelHosts", text("no")}, {"NativeMessagingAllowlist", text("[]")}}, {}},
                "HKLM\\P");
  // Offers all three policies, but the allowlist is already settled: the user's "a.b" must not
  // replace the machine's empty list.
  takePolicyKey(policies,
                {{{"NativeMessagingUserLevelHosts", dword(0)}, {"NativeMessagingAllowlist", text(R"(["a.b"])")}},
                 {{"NativeMessagingBlocklist", {{"1", text("*")}}}}},
                "HKCU\\P");
  ASSERT_TRUE(policies.userLevelHosts && policies.allowlist && policies.blocklist);
  EXPECT_EQ(policies.userLevelHosts->source, "HKCU\\P\\NativeMessagingUserLevelHosts");
  EXPECT_EQ(policies.allowlist->source, "HKLM\\P\\NativeMessagingAllowlist");
  EXPECT_EQ(policies.allowlist->value, List{});
  // The user's "*" blocks the host and the machine's empty allowlist does not lift it. The refusal
  // also goes before the systemOnly that userLevelHosts, here false, would give.
  EXPECT_EQ(judgePolicies(policies, "nudge.host").permission, Permission::refused);
}

}  // namespace
}  // namespace nudge::registration
