/*
 * Runs readPolicies on real files, then judgePolicies on what it collected. Each test gets its own
 * temporary tree and passes it as the root, which keeps the machine's real policies out of the
 * result. The tests cover absent folders, the order in which files override each other, and the
 * difference between a file that is skipped and one that fails the whole read.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "registration/browsers/policy.hpp"
#include "registration/system/files.hpp"

namespace nudge::registration {
namespace {

class PolicyFiles : public testing::Test {
 protected:
  // The clock count in the name keeps tests and repeated runs from sharing a folder.
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() /
            ("nudge-policy-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(root_);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  // Writes a file in the browser's managed policy folder under root_.
  std::filesystem::path write(Browser browser, const std::string& name, const std::string& text,
                              std::string_view level = "managed") {
    // relative_path drops the leading slash; joining an absolute path would discard root_. The
    // last part is then replaced by level, so "/etc/x/managed" with "recommended" gives
    // etc/x/recommended under root_.
    const auto folder =
        (root_ / std::filesystem::path(facts(browser).policyFolder).relative_path()).parent_path() / level;
    std::filesystem::create_directories(folder);
    // The temporary stream closes at the end of the statement, so the text is on disk before a
    // test reads it.
    std::ofstream(folder / name) << text;
    return folder / name;
  }

  std::filesystem::path root_;
};

// root_ exists but is empty: a missing policy folder means no policies, not an error.
TEST_F(PolicyFiles, NoFolderNoPolicies) {
  for (Browser browser : allBrowsers) {
    auto policies = readPolicies(browser, root_);
    ASSERT_TRUE(policies) << policies.error();
    EXPECT_FALSE(policies->blocklist || policies->allowlist || policies->userLevelHosts);
  }
}

TEST_F(PolicyFiles, EveryFileInNameOrderTheLastSettingWins) {
  // Written out of name order on purpose. Sorted, "30-late" comes last, counts without an
  // extension, and replaces the list of "20-allow.json" instead of adding to it.
  write(Browser::chromium, "20-allow.json", R"({"NativeMessagingAllowlist": ["nudge.host"]})");
  const auto block = write(Browser::chromium, "10-block.json", R"({"NativeMessagingBlocklist": ["*"]})");
  write(Browser::chromium, "30-late", R"({"NativeMessagingAllowlist": ["other.host"]})");
  // Recommended policies and subfolders do not count.
  write(Browser::chromium, "a.json", R"({"NativeMessagingAllowlist": ["nudge.host"]})", "recommended");
  // A folder named like a file, sorting after the rest, must be passed over and not read.
  std::filesystem::create_directories(block.parent_path() / "zz.json");
  // Only Chromium's folder holds policies: Brave, which reads Chromium's
  // manifests, has a policy folder of its own.
  auto brave = readPolicies(Browser::brave, root_);
  ASSERT_TRUE(brave) << brave.error();
  EXPECT_FALSE(brave->blocklist);

  auto policies = readPolicies(Browser::chromium, root_);
  ASSERT_TRUE(policies) << policies.error();
  ASSERT_TRUE(policies->blocklist && policies->allowlist);
  EXPECT_EQ(policies->blocklist->source, block.string());
  EXPECT_EQ(policies->allowlist->value, std::vector<std::string>{"other.host"});
  // The block on "*" stands and the surviving allowlist names only other.host. Had "a.json"
  // counted, it would sort after the digits and allow nudge.host.
  EXPECT_EQ(judgePolicies(*policies, "nudge.host").permission, Permission::refused);
}

TEST_F(PolicyFiles, AFileTheBrowserCannotParseIsSkippedAndOneNudgeCannotReadIsAnError) {
  write(Browser::chrome, "a.json", R"({"NativeMessagingBlocklist": ["*"]})");
  // The trailing comma and missing brace make this invalid. If its allowlist were taken anyway,
  // the host would no longer be refused below.
  const auto broken = write(Browser::chrome, "b.json", R"({"NativeMessagingAllowlist": ["nudge.host"],)");
  auto policies = readPolicies(Browser::chrome, root_);
  ASSERT_TRUE(policies) << policies.error();
  EXPECT_FALSE(policies->allowlist);
  ASSERT_EQ(policies->ignored.size(), 1u);
  EXPECT_TRUE(policies->ignored[0].starts_with("the browser skips " + broken.string() + ": it is not JSON"))
      << policies->ignored[0];
  EXPECT_EQ(judgePolicies(*policies, "nudge.host").permission, Permission::refused);

  // Larger than nudge reads: the browser's verdict cannot be told.
  write(Browser::chrome, "c.json", "{" + std::string(maximumManifestBytes, ' ') + "}");
  policies = readPolicies(Browser::chrome, root_);
  // Two braces around maximumManifestBytes spaces exceed the limit by two bytes while staying
  // valid JSON, so size alone is the cause. One such file fails the whole call, although "a.json"
  // is still readable.
  ASSERT_FALSE(policies);
  EXPECT_NE(policies.error().find("c.json: it is larger than"), std::string::npos) << policies.error();
}

}  // namespace
}  // namespace nudge::registration
