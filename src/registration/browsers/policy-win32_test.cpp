/*
 * Writes Edge policies into the real registry, reads them back through readPolicies and judges the
 * host with judgePolicies. The fixture's helpers build the values in either hive and clear deletes
 * the key from both. Because the hives are shared state, the tests must not run at the same time,
 * and they need the right to write to HKEY_LOCAL_MACHINE. They cover which hive wins, which
 * entries of a list count and how value names are matched.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <vector>

#include "registration/browsers/policy.hpp"

namespace nudge::registration {
namespace {

// Edge's policy keys, in both hives, written by the test and removed after it.
class PolicyKeys : public testing::Test {
 protected:
  static constexpr const wchar_t* key = L"SOFTWARE\\Policies\\Microsoft\\Edge";

  // Runs after a failed assertion too, so one test's policies do not reach the next.
  void TearDown() override { clear(); }

  // RegSetKeyValueW creates missing keys. An empty subkey puts the value in the policy key itself,
  // as a boolean or a JSON list needs; otherwise it becomes an entry of a list. The assertion
  // leaves only this helper, not the calling test.
  static void set(HKEY root, const std::wstring& subkey, const wchar_t* name, DWORD type, const void* data,
                  DWORD bytes) {
    const std::wstring path = subkey.empty() ? std::wstring(key) : std::wstring(key) + L"\\" + subkey;
    ASSERT_EQ(RegSetKeyValueW(root, path.c_str(), name, type, data, bytes), ERROR_SUCCESS);
  }
  // The size is in bytes and includes the terminating null: "*" takes (1 + 1) * 2 = 4.
  static void setText(HKEY root, const std::wstring& subkey, const wchar_t* name, const std::wstring& text,
                      DWORD type = REG_SZ) {
    set(root, subkey, name, type, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  }
  static void setDword(HKEY root, const std::wstring& subkey, const wchar_t* name, DWORD value) {
    set(root, subkey, name, REG_DWORD, &value, sizeof(value));
  }
  // A list policy is a subkey whose value names are numbers: {1, "*"} becomes a value named "1"
  // holding "*".
  static void setList(HKEY root, const std::wstring& name, std::initializer_list<std::pair<int, std::wstring>> items) {
    for (const auto& [number, text] : items) setText(root, name, std::to_wstring(number).c_str(), text);
  }
  // The result is not checked, since a hive without the key is a normal case.
  static void clear() {
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) RegDeleteTreeW(root, key);
  }
};

TEST_F(PolicyKeys, TheMachinesPolicyWinsAndEveryNumberedValueIsAnEntry) {
  // The hives are weighed policy by policy: the blocklist, set only for the user, still counts,
  // while the machine's allowlist replaces the user's whole list, which drops nudge.host.
  setList(HKEY_CURRENT_USER, L"NativeMessagingBlocklist", {{1, L"*"}});
  setList(HKEY_CURRENT_USER, L"NativeMessagingAllowlist", {{1, L"nudge.host"}});
  setList(HKEY_LOCAL_MACHINE, L"NativeMessagingAllowlist", {{1, L"other.host"}, {2, L"third.host"}});
  setDword(HKEY_LOCAL_MACHINE, L"", L"NativeMessagingUserLevelHosts", 0);
  setDword(HKEY_CURRENT_USER, L"", L"NativeMessagingUserLevelHosts", 1);

  // The second argument is a root folder for policy files, which the Windows readPolicies ignores.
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
  // Refused because "*" blocks every host and the allowlist that won names only two others.
  EXPECT_EQ(judgePolicies(*policies, "nudge.host").permission, Permission::refused);

  // Chrome reads a key of its own.
  auto chrome = readPolicies(Browser::chrome, {});
  ASSERT_TRUE(chrome) << chrome.error();
  EXPECT_FALSE(chrome->blocklist || chrome->allowlist || chrome->userLevelHosts);
}

// Each of these blocks the host in Chromium, as registry_dict.cc reads the
// registry: a gap, the number 0, an entry that is no string, a JSON list.
TEST_F(PolicyKeys, ListsAsChromiumReadsThem) {
  // Stored as functions so that each layout is written only after the previous one is cleared.
  const std::vector<std::function<void()>> blocklists = {
      [] {
        // Number 2 is missing; a reader that stopped at the gap would see only "a" and miss the
        // "*".
        setList(HKEY_LOCAL_MACHINE, L"NativeMessagingBlocklist", {{1, L"a"}, {3, L"*"}});
      },
      [] {
        setList(HKEY_LOCAL_MACHINE, L"NativeMessagingBlocklist", {{0, L"*"}});
      },
      [] {
        setList(HKEY_LOCAL_MACHINE, L"NativeMessagingBlocklist", {{1, L"a"}, {3, L"*"}});
        // The DWORD between the two strings must be dropped without ending the list.
        setDword(HKEY_LOCAL_MACHINE, L"NativeMessagingBlocklist", L"2", 0);
      },
      [] { setText(HKEY_LOCAL_MACHINE, L"", L"NativeMessagingBlocklist", LR"(["*"])"); },
      [] {
        // A REG_EXPAND_SZ is read with its variables expanded.
        ASSERT_TRUE(SetEnvironmentVariableW(L"NUDGE_TEST_BLOCKED", L"*"));
        // The name "+7" must count as a number too. The variable is set in this process, the same
        // one in which readPolicies expands it.
        setText(HKEY_LOCAL_MACHINE, L"NativeMessagingBlocklist", L"+7", L"%NUDGE_TEST_BLOCKED%", REG_EXPAND_SZ);
      },
  };
  for (std::size_t i = 0; i < blocklists.size(); ++i) {
    SCOPED_TRACE(i);
    // Without this, a "*" left by an earlier layout would refuse the host and hide a failure in
    // the current one.
    clear();
    blocklists[i]();
    auto policies = readPolicies(Browser::edge, {});
    ASSERT_TRUE(policies) << policies.error();
    ASSERT_TRUE(policies->blocklist);
    const PolicyVerdict verdict = judgePolicies(*policies, "nudge.host");
    EXPECT_EQ(verdict.permission, Permission::refused) << verdict.text();
  }
  // The last layout is still in the registry here: a "+7" entry that is a string produces no note.
  EXPECT_EQ(judgePolicies(*readPolicies(Browser::edge, {}), "nudge.host").notes, std::vector<std::string>{});
  clear();
  setList(HKEY_LOCAL_MACHINE, L"NativeMessagingBlocklist", {{1, L"a"}});
  // The dropped entry has to be reported with its full path, down to the value name "2".
  setDword(HKEY_LOCAL_MACHINE, L"NativeMessagingBlocklist", L"2", 0);
  EXPECT_EQ(
      judgePolicies(*readPolicies(Browser::edge, {}), "nudge.host").notes,
      std::vector<std::string>{"HKEY_LOCAL_MACHINE\\SOFTWARE\\Policies\\Microsoft\\Edge\\NativeMessagingBlocklist\\2 "
                               "is a DWORD, which the browser drops from NativeMessagingBlocklist: only strings "
                               "count"});
}

TEST_F(PolicyKeys, ABooleanAsAStringOfANumberAndNamesMatchedExactly) {
  // The text "0" must be read as false, just as the DWORD 0 is.
  setText(HKEY_CURRENT_USER, L"", L"NativeMessagingUserLevelHosts", L"0");
  // The registry finds this value ignoring case; the browser's schema does not.
  setText(HKEY_LOCAL_MACHINE, L"", L"nativemessaginguserlevelhosts", L"1");
  auto policies = readPolicies(Browser::edge, {});
  ASSERT_TRUE(policies) << policies.error();
  ASSERT_TRUE(policies->userLevelHosts);
  // Had the lower-case name been accepted, the machine's hive would have won and made this true,
  // with a source in HKEY_LOCAL_MACHINE.
  EXPECT_FALSE(policies->userLevelHosts->value);
  EXPECT_EQ(policies->userLevelHosts->source,
            "HKEY_CURRENT_USER\\SOFTWARE\\Policies\\Microsoft\\Edge\\NativeMessagingUserLevelHosts");
}

}  // namespace
}  // namespace nudge::registration
