// nudge-host.exe started the way the browsers start a native-messaging host
// on Windows (launch-win32.hpp), run under Wine (or on Windows).
// Every answer must come byte for byte, and when the browser closes the
// pipes the host must end cleanly.

#include "launch-win32.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace {

using namespace nudge::launch;

constexpr std::uint32_t maximumBodyBytes = 65536;
constexpr std::wstring_view chromeOrigin = L"chrome-extension://labfmlokldmomkokmbckennhalfifhan/";
constexpr std::wstring_view firefoxId = L"nudge-test@nudge.example";

std::wstring programFolder() {
  std::wstring path(maximumPathUnits, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), maximumPathUnits));
  return folderOf(path);
}

std::wstring hostPath() { return programFolder() + L"\\nudge-host.exe"; }

Launched launchAsChromium() {
  Launched host = nudge::launch::launchAsChromium(hostPath(), chromeOrigin);
  EXPECT_EQ(host.failure, "");
  return host;
}

Launched launchAsFirefox() {
  Launched host = nudge::launch::launchAsFirefox(
      hostPath(), programFolder() + L"\\nudge host manifests\\nudge.host.json", firefoxId);
  EXPECT_EQ(host.failure, "");
  return host;
}

struct Exchange {
  std::string_view request;
  std::string_view answer;
};

// The bodies as the browsers write them (JSON.stringify) and the host's answers.
constexpr Exchange exchanges[] = {
    {R"({"id":"1","type":"ping"})", R"({"id":"1","ok":true,"protocol":2})"},
    {"{\"id\":\"<&>\xe2\x80\xa8\xc3\xa9\",\"type\":\"ping\"}", R"({"id":"\u003c\u0026\u003e\u2028)"
                                                               "\xc3\xa9"
                                                               R"(","ok":true,"protocol":2})"},
    {R"({"id":"m","type":"move","dx":2,"dy":-1})", R"({"id":"m","ok":true,"sent":1,"dx":2,"dy":-1})"},
    {R"({"id":"d","type":"move","dx":1,"dy":1})",
     R"({"id":"d","ok":false,"error":"downward vertical movement is blocked","dx":1,"dy":1})"},
    {R"({"id":"P","type":"PING"})", R"({"id":"P","ok":false,"error":"unsupported message type"})"},
    {R"({"id":"f","type":"move","dx":2.5,"dy":0})",
     R"({"ok":false,"error":"invalid JSON: \"dx\" must be an integer from -2147483648 to 2147483647, not 2.5, at offset 29"})"},
};

// Every request at once, as a port posts them, then every answer in order.
void exchangeAll(Launched& host) {
  std::string requests;
  for (const auto& exchange : exchanges) requests += frame(exchange.request);
  host.toHost->startWrite(requests);
  for (const auto& exchange : exchanges) {
    EXPECT_EQ(answer(*host.fromHost), std::optional<std::string>(exchange.answer)) << exchange.request;
  }
  EXPECT_TRUE(host.toHost->finishWrite());
}

// Only the header of a body one byte over the limit: the host reads no further.
std::string oversizedHeader() { return frame(std::string(maximumBodyBytes + 1, ' ')).substr(0, 4); }

TEST(LaunchedAsChromium, AnswersEveryRequestAndEndsWhenThePipesClose) {
  Launched host = launchAsChromium();
  exchangeAll(host);
  EXPECT_EQ(host.close(), 0);
  EXPECT_EQ(host.fromHost->readToEnd(), std::optional<std::string>(""));
}

TEST(LaunchedAsChromium, AnOversizedRequestEndsTheHostWithoutAnswer) {
  Launched host = launchAsChromium();
  host.toHost->startWrite(frame(R"({"type":"ping"})") + oversizedHeader());
  EXPECT_EQ(answer(*host.fromHost), std::optional<std::string>(R"({"ok":true,"protocol":2})"));
  EXPECT_TRUE(host.toHost->finishWrite());
  // The host's stderr line goes to cmd.exe's console: a hidden one under a
  // browser, which has none of its own; this test's console under Wine.
  EXPECT_EQ(host.fromHost->readToEnd(), std::optional<std::string>(""));
  EXPECT_EQ(host.close(), 0);
}

TEST(LaunchedAsFirefox, AnswersEveryRequestAndEndsWhenThePipesClose) {
  Launched host = launchAsFirefox();
  exchangeAll(host);
  EXPECT_EQ(host.close(), 0);
  EXPECT_EQ(host.fromHost->readToEnd(), std::optional<std::string>(""));
  EXPECT_EQ(host.hostErrors->readToEnd(), std::optional<std::string>(""));
}

TEST(LaunchedAsFirefox, AnOversizedRequestEndsTheHostWithALineOnItsErrorPipe) {
  Launched host = launchAsFirefox();
  host.toHost->startWrite(frame(R"({"type":"ping"})") + oversizedHeader());
  EXPECT_EQ(answer(*host.fromHost), std::optional<std::string>(R"({"ok":true,"protocol":2})"));
  EXPECT_TRUE(host.toHost->finishWrite());
  // Read first: the host waits for its error line to be taken before it ends.
  EXPECT_EQ(host.hostErrors->readToEnd(), std::optional<std::string>("invalid message length: 65537\n"));
  EXPECT_EQ(host.fromHost->readToEnd(), std::optional<std::string>(""));
  EXPECT_EQ(host.close(), 0);
}

}  // namespace
