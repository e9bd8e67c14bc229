#include "registration/browsers/policy.hpp"

#include <gtest/gtest.h>

namespace nudge::registration {
namespace {

using List = std::vector<std::string>;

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
    EXPECT_EQ(verdict.reason.empty(), c.permission == Permission::all) << verdict.text();
  }
}

TEST(Policies, AVerdictNamesThePolicyWhereItWasSetAndWhatHelps) {
  auto verdict = judgePolicies(policiesOf(List{"*"}, List{"other.host"}, std::nullopt), "nudge.host");
  EXPECT_EQ(verdict.text(),
            "the policy NativeMessagingBlocklist (set in block.json) holds \"*\" and NativeMessagingAllowlist (set in "
            "allow.json) does not hold \"nudge.host\", so the browser refuses nudge.host: ask the administrator to "
            "add \"nudge.host\" to NativeMessagingAllowlist");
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
  ASSERT_TRUE(takePolicyDocument(
      policies, R"({"NativeMessagingBlocklist": ["*", 7], "NativeMessagingUserLevelHosts": false, "Other": 1})",
      "a.json"));
  ASSERT_TRUE(
      takePolicyDocument(policies, R"({"NativeMessagingBlocklist": ["x.y"], "HomepageLocation": "z"})", "b.json"));
  ASSERT_TRUE(takePolicyDocument(policies, "{}", "c.json"));
  ASSERT_TRUE(policies.blocklist);
  EXPECT_EQ(policies.blocklist->value, List{"x.y"});
  EXPECT_EQ(policies.blocklist->source, "b.json");
  ASSERT_TRUE(policies.userLevelHosts);
  EXPECT_FALSE(policies.userLevelHosts->value);
  EXPECT_EQ(policies.userLevelHosts->source, "a.json");
  EXPECT_FALSE(policies.allowlist);
}

TEST(Policies, CommentsAndTrailingCommasAsChromiumReadsThem) {
  NativeMessagingPolicies policies;
  auto taken = takePolicyDocument(policies, R"({
    // the administrator's note, with "quotes", and a comma,
    "NativeMessagingBlocklist": ["*", "a//b", "c/*d*/", "e\"//",], /* a block
    comment */
    "NativeMessagingAllowlist": ["x.y",
    ],
  })",
                                  "c.json");
  ASSERT_TRUE(taken) << taken.error();
  EXPECT_EQ(policies.blocklist->value, (List{"*", "a//b", "c/*d*/", "e\"//"}));
  EXPECT_EQ(policies.allowlist->value, List{"x.y"});
}

TEST(Policies, ADocumentThatMakesNoSenseIsAnError) {
  const struct {
    std::string document, error;
  } cases[] = {
      {R"({"NativeMessagingBlocklist": ["*"])", "cannot parse p.json: at byte "},
      {"[]", "p.json holds an array, not an object of policies"},
      {R"({"NativeMessagingBlocklist": "*"})",
       "p.json: NativeMessagingBlocklist is a string, not a list of host names"},
      {R"({"NativeMessagingAllowlist": {}})",
       "p.json: NativeMessagingAllowlist is an object, not a list of host names"},
      {R"({"NativeMessagingUserLevelHosts": 0})",
       "p.json: NativeMessagingUserLevelHosts is a number, not true or false"},
  };
  for (const auto& c : cases) {
    NativeMessagingPolicies policies;
    auto taken = takePolicyDocument(policies, c.document, "p.json");
    ASSERT_FALSE(taken) << c.document;
    EXPECT_EQ(taken.error().substr(0, c.error.size()), c.error) << taken.error();
  }
}

}  // namespace
}  // namespace nudge::registration
