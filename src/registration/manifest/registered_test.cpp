/*
 * Checks reading a manifest back and the list functions on extension ids. Valid manifests come
 * from manifestText, so the writer and the reader are tested against each other and must change
 * together. The refused ones are mostly that same text with one spot altered, which shows that a
 * single deviation is enough.
 */
#include "registration/manifest/registered.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "registration/manifest/manifest.hpp"

namespace nudge::registration {
namespace {

// One letter repeated 32 times is a valid Chromium id, as a, b and c lie within a to p.
const std::string a(32, 'a'), b(32, 'b'), c(32, 'c');

TEST(Registered, ReadsBackWhatManifestTextWrites) {
  const std::vector<std::string> chromium{a, b};
  auto read = readRegistered(Browser::chromium, manifestText(Browser::chromium, "x.y", "/opt/host", chromium));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->hostPath, "/opt/host");
  EXPECT_EQ(read->extensions, chromium);
  const std::vector<std::string> firefox{"one@example.org", "{12345678-9abc-def0-1234-56789abcdef0}"};
  read = readRegistered(Browser::firefox, manifestText(Browser::firefox, "x.y", "/opt/host", firefox));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->extensions, firefox);
}

TEST(Registered, RefusesManifestsItMustNotChange) {
  const std::string ours = manifestText(Browser::chromium, "x.y", "/opt/host", std::vector<std::string>{a});
  // Changes the first match of from in a fresh copy of ours, leaving ours intact for the next
  // case. from has to occur in it: find would otherwise return npos, and replace would throw
  // std::out_of_range.
  auto edited = [&](std::string_view from, std::string_view to) {
    std::string text = ours;
    return text.replace(text.find(from), from.size(), to);
  };
  const struct {
    std::string text;
    std::string why;
  } cases[] = {
      {R"({"name":"x.y","description":"by hand","path":"/h","type":"stdio","allowed_origins":[]})",
       "was not written by nudge-register"},
      {"not json", "was not written by nudge-register"},
      {edited(a + "/", a), "has been edited"},                         // an origin without its slash
      {edited("chrome-extension://", "https://"), "has been edited"},  // another scheme
      {edited(R"("/opt/host")", "7"), "has been edited"},
  };
  for (const auto& [text, why] : cases) {
    auto read = readRegistered(Browser::chromium, text);
    ASSERT_FALSE(read) << text;
    EXPECT_NE(read.error().find(why), std::string::npos) << text << ": " << read.error();
  }
  // Chromium's list is not Firefox's.
  EXPECT_FALSE(readRegistered(Browser::firefox, ours));
}

TEST(Registered, AddsEachIdOnceAndRemovesOnlyThoseGiven) {
  // b is in both lists and must neither repeat nor move.
  EXPECT_EQ(withAdded({a, b}, std::vector<std::string>{b, c}), (std::vector<std::string>{a, b, c}));
  EXPECT_EQ(withRemoved({a, b, c}, std::vector<std::string>{a, c}), (std::vector<std::string>{b}));
  EXPECT_EQ(withRemoved({a}, std::vector<std::string>{b}), (std::vector<std::string>{a}));
  EXPECT_EQ(listed(std::vector<std::string>{a, b}), a + ", " + b);
  EXPECT_EQ(listed({}), "no extension");
}

}  // namespace
}  // namespace nudge::registration
