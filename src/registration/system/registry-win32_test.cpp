#include "registration/system/registry-win32.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace nudge::registration {
namespace {

// A key of the test's own, in HKEY_CURRENT_USER and in each view of
// HKEY_LOCAL_MACHINE, removed after each test.
class Registry : public testing::Test {
 protected:
  static constexpr const wchar_t* key = L"Software\\nudge-registry-test";

  void TearDown() override {
    RegDeleteTreeW(HKEY_CURRENT_USER, key);
    for (const DWORD view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
      HKEY software;
      if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software", 0, KEY_ALL_ACCESS | view, &software) != ERROR_SUCCESS)
        continue;
      RegDeleteTreeW(software, L"nudge-registry-test");
      RegCloseKey(software);
    }
  }

  static void setText(HKEY root, const std::wstring& path, const wchar_t* name, const std::wstring& text,
                      DWORD view = 0) {
    HKEY handle;
    ASSERT_EQ(RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE | view, nullptr, &handle, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(handle, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                             static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    RegCloseKey(handle);
  }
};

TEST_F(Registry, ValuesWithTheirTypesAndDataAndSubkeys) {
  const std::wstring longName(200, L'n');  // a key's name holds at most 255
  setText(HKEY_CURRENT_USER, key, nullptr, L"default");
  setText(HKEY_CURRENT_USER, key, longName.c_str(), std::wstring(5000, L'x'));
  const DWORD word = 0x01020304;
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key, L"word", REG_DWORD, &word, sizeof word), ERROR_SUCCESS);
  setText(HKEY_CURRENT_USER, std::wstring(key) + L"\\first", L"a", L"1");
  setText(HKEY_CURRENT_USER, std::wstring(key) + L"\\" + longName, L"a", L"1");

  auto open = openRegistryKey(HKEY_CURRENT_USER, key, KEY_READ);
  ASSERT_TRUE(open) << open.error();
  auto values = registryValues(*open);
  ASSERT_TRUE(values) << values.error();
  ASSERT_EQ(values->size(), 3u);
  std::vector<std::wstring> names;
  for (const StoredRegistryValue& value : *values) {
    names.push_back(value.name);
    if (value.name == L"word") {
      EXPECT_EQ(value.type, static_cast<DWORD>(REG_DWORD));
      EXPECT_EQ(value.data, (std::vector<BYTE>{4, 3, 2, 1}));
    } else {
      EXPECT_EQ(value.type, static_cast<DWORD>(REG_SZ));
      // The text and its terminating null.
      EXPECT_EQ(value.data.size(), ((value.name.empty() ? 7u : 5000u) + 1) * sizeof(wchar_t));
    }
  }
  std::ranges::sort(names);
  EXPECT_EQ(names, (std::vector<std::wstring>{L"", longName, L"word"}));
  auto subkeys = registrySubkeys(*open);
  ASSERT_TRUE(subkeys) << subkeys.error();
  std::ranges::sort(*subkeys);
  EXPECT_EQ(*subkeys, (std::vector<std::wstring>{L"first", longName}));

  EXPECT_EQ(registryString(HKEY_CURRENT_USER, key, nullptr), L"default");
  EXPECT_EQ(registryString(HKEY_CURRENT_USER, key, L"word"), std::nullopt);  // not a string
  EXPECT_EQ(registryString(HKEY_CURRENT_USER, key, L"absent"), std::nullopt);
  EXPECT_FALSE(registryKeyIsEmpty(HKEY_CURRENT_USER, key));
  ASSERT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, (std::wstring(key) + L"\\first").c_str()), ERROR_SUCCESS);
  setText(HKEY_CURRENT_USER, std::wstring(key) + L"\\empty", L"a", L"1");
  ASSERT_EQ(RegDeleteKeyValueW(HKEY_CURRENT_USER, (std::wstring(key) + L"\\empty").c_str(), L"a"), ERROR_SUCCESS);
  EXPECT_TRUE(registryKeyIsEmpty(HKEY_CURRENT_USER, std::wstring(key) + L"\\empty"));
}

TEST_F(Registry, AMissingKeyIsToldApart) {
  const std::wstring missing = std::wstring(key) + L"\\missing";
  EXPECT_EQ(openRegistryKey(HKEY_CURRENT_USER, missing, KEY_READ).error(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(registryKeyExists(HKEY_CURRENT_USER, missing));
  EXPECT_FALSE(registryKeyIsEmpty(HKEY_CURRENT_USER, missing));
  EXPECT_EQ(registryString(HKEY_CURRENT_USER, missing, nullptr), std::nullopt);
}

// HKEY_LOCAL_MACHINE's Software differs between the views: a key written in
// one is read only there.
TEST_F(Registry, EachViewReadsItsOwnKeys) {
  setText(HKEY_LOCAL_MACHINE, key, nullptr, L"32", KEY_WOW64_32KEY);
  EXPECT_EQ(registryString(HKEY_LOCAL_MACHINE, key, nullptr, KEY_WOW64_32KEY), L"32");
  EXPECT_EQ(registryString(HKEY_LOCAL_MACHINE, key, nullptr, KEY_WOW64_64KEY), std::nullopt);
  EXPECT_TRUE(registryKeyExists(HKEY_LOCAL_MACHINE, key, KEY_WOW64_32KEY));
  EXPECT_FALSE(registryKeyExists(HKEY_LOCAL_MACHINE, key, KEY_WOW64_64KEY));
  setText(HKEY_LOCAL_MACHINE, key, nullptr, L"64", KEY_WOW64_64KEY);
  EXPECT_EQ(registryString(HKEY_LOCAL_MACHINE, key, nullptr, KEY_WOW64_64KEY), L"64");
  EXPECT_EQ(registryString(HKEY_LOCAL_MACHINE, key, nullptr, KEY_WOW64_32KEY), L"32");
}

}  // namespace
}  // namespace nudge::registration
