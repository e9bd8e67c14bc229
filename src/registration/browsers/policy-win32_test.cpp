#include <gtest/gtest.h>
#include <windows.h>

#include "registration/browsers/policy.hpp"

namespace nudge::registration {
namespace {

// Edge's policy keys, in both hives, written by the test and removed after it.
class PolicyKeys : public testing::Test {
 protected:
  static constexpr const wchar_t* key = L"SOFTWARE\\Policies\\Microsoft\\Edge";

  void TearDown() override {
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) RegDeleteTreeW(root, key);
  }

  static void setList(HKEY root, const std::wstring& name, std::initializer_list<std::pair<int, std::wstring>> items) {
    const std::wstring subkey = std::wstring(key) + L"\\" + name;
    for (const auto& [number, text] : items)
      ASSERT_EQ(RegSetKeyValueW(root, subkey.c_str(), std::to_wstring(number).c_str(), REG_SZ, text.c_str(),
                                static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))),
                ERROR_SUCCESS);
  }

  static void setUserLevelHosts(HKEY root, DWORD type, const void* data, DWORD bytes) {
    ASSERT_EQ(RegSetKeyValueW(root, key, L"NativeMessagingUserLevelHosts", type, data, bytes), ERROR_SUCCESS);
  }
};

TEST_F(PolicyKeys, TheMachinesPolicyWinsAndAListEndsAtItsFirstGap) {
  setList(HKEY_CURRENT_USER, L"NativeMessagingBlocklist", {{1, L"*"}});
  setList(HKEY_CURRENT_USER, L"NativeMessagingAllowlist", {{1, L"nudge.host"}});
  setList(HKEY_LOCAL_MACHINE, L"NativeMessagingAllowlist",
          {{1, L"other.host"}, {2, L"third.host"}, {4, L"nudge.host"}});
  const DWORD off = 0, on = 1;
  setUserLevelHosts(HKEY_LOCAL_MACHINE, REG_DWORD, &off, sizeof(off));
  setUserLevelHosts(HKEY_CURRENT_USER, REG_DWORD, &on, sizeof(on));

  auto policies = readPolicies(Browser::edge, {});
  ASSERT_TRUE(policies) << policies.error();
  ASSERT_TRUE(policies->blocklist && policies->allowlist && policies->userLevelHosts);
  EXPECT_EQ(policies->blocklist->value, std::vector<std::string>{"*"});
  EXPECT_EQ(policies->blocklist->source,
            "HKEY_CURRENT_USER\\SOFTWARE\\Policies\\Microsoft\\Edge\\NativeMessagingBlocklist");
  EXPECT_EQ(policies->allowlist->value, (std::vector<std::string>{"other.host", "third.host"}));
  EXPECT_EQ(policies->allowlist->source,
            "HKEY_LOCAL_MACHINE\\SOFTWARE\\Policies\\Microsoft\\Edge\\NativeMessagingAllowlist");
  EXPECT_FALSE(policies->userLevelHosts->value);
  EXPECT_EQ(judgePolicies(*policies, "nudge.host").permission, Permission::refused);

  // Chrome reads a key of its own.
  auto chrome = readPolicies(Browser::chrome, {});
  ASSERT_TRUE(chrome) << chrome.error();
  EXPECT_FALSE(chrome->blocklist || chrome->allowlist || chrome->userLevelHosts);
}

TEST_F(PolicyKeys, ABooleanThatIsNoDwordIsAnError) {
  const std::wstring text = L"0";
  setUserLevelHosts(HKEY_CURRENT_USER, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  auto policies = readPolicies(Browser::edge, {});
  ASSERT_FALSE(policies);
  EXPECT_EQ(policies.error(),
            "HKEY_CURRENT_USER\\SOFTWARE\\Policies\\Microsoft\\Edge\\NativeMessagingUserLevelHosts is not a DWORD");
}

}  // namespace
}  // namespace nudge::registration
