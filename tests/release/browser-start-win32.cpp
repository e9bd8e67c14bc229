// Finds a registered native-messaging host the way a browser does on
// Windows and starts it the way that browser starts it, then pings it:
//
//   nudge-browser-start chromium|firefox VENDOR NAME
//
// The default value of Software\VENDOR\NativeMessagingHosts\NAME names the
// manifest, looked up where and in the order that browser looks: the
// Chromium family under HKEY_CURRENT_USER, then HKEY_LOCAL_MACHINE, each in
// the 32-bit registry view, then the 64-bit one; Firefox under
// HKEY_CURRENT_USER, then HKEY_LOCAL_MACHINE's 32-bit view, then its 64-bit
// one. The manifest's "path" names the host, a relative one read against
// the manifest's folder; the first entry of "allowed_origins" (Chromium) or
// "allowed_extensions" (Firefox) is the caller. Prints what it found and the
// answer; exits with 0 when the host answers the ping with protocol 2 and
// ends cleanly once its input closes.

#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "launch-win32.hpp"
#include "registration/manifest/json.hpp"

namespace {

using nudge::registration::JsonValue;

constexpr std::string_view ping = R"({"id":"1","type":"ping"})";
constexpr std::string_view pong = R"({"id":"1","ok":true,"protocol":2})";
constexpr int maximumStarts = 3;
// cmd.exe's exit status when it cannot find the command it was given.
constexpr long commandNotFound = 9009;

std::wstring wide(std::string_view text) {
  std::wstring out(text.size(), L'\0');
  out.resize(static_cast<std::size_t>(MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                                          out.data(), static_cast<int>(out.size()))));
  return out;
}

std::string narrow(std::wstring_view text) {
  std::string out(text.size() * 3, '\0');
  out.resize(static_cast<std::size_t>(WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                                          out.data(), static_cast<int>(out.size()), nullptr, nullptr)));
  return out;
}

int fail(const std::string& why) {
  std::printf("FAIL %s\n", why.c_str());
  return 1;
}

struct Place {
  HKEY root;
  REGSAM view;
  const char* name;
};

const Place chromiumPlaces[] = {{HKEY_CURRENT_USER, KEY_WOW64_32KEY, "HKEY_CURRENT_USER (32-bit view)"},
                                {HKEY_CURRENT_USER, KEY_WOW64_64KEY, "HKEY_CURRENT_USER (64-bit view)"},
                                {HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, "HKEY_LOCAL_MACHINE (32-bit view)"},
                                {HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, "HKEY_LOCAL_MACHINE (64-bit view)"}};
const Place firefoxPlaces[] = {{HKEY_CURRENT_USER, KEY_WOW64_64KEY, "HKEY_CURRENT_USER (64-bit view)"},
                               {HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, "HKEY_LOCAL_MACHINE (32-bit view)"},
                               {HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, "HKEY_LOCAL_MACHINE (64-bit view)"}};

std::optional<std::wstring> registryDefault(const Place& place, const std::wstring& key) {
  HKEY opened = nullptr;
  if (RegOpenKeyExW(place.root, key.c_str(), 0, KEY_QUERY_VALUE | place.view, &opened) != ERROR_SUCCESS)
    return std::nullopt;
  wchar_t value[nudge::launch::maximumPathUnits];
  DWORD bytes = sizeof value;
  const LSTATUS status = RegGetValueW(opened, nullptr, nullptr, RRF_RT_REG_SZ, nullptr, value, &bytes);
  RegCloseKey(opened);
  if (status != ERROR_SUCCESS) return std::nullopt;
  return std::wstring(value);
}

std::optional<std::string> fileText(const std::wstring& path) {
  nudge::launch::Handle file(
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return std::nullopt;
  std::string text;
  char buffer[4096];
  DWORD done = 0;
  while (ReadFile(file.value, buffer, sizeof buffer, &done, nullptr) && done > 0) text.append(buffer, done);
  return text;
}

// As the browsers read a manifest's path on Windows.
std::wstring hostProgram(const std::wstring& manifest, const std::wstring& path) {
  const bool absolute =
      (path.size() > 2 && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/')) || path.starts_with(L"\\\\");
  return absolute ? path : nudge::launch::folderOf(manifest) + L"\\" + path;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) return fail("usage: nudge-browser-start chromium|firefox VENDOR NAME");
  const bool chromium = std::wstring_view(argv[1]) == L"chromium";
  const std::wstring key = std::wstring(L"Software\\") + argv[2] + L"\\NativeMessagingHosts\\" + argv[3];
  std::optional<std::wstring> manifest;
  const char* where = "";
  for (const Place& place : chromium ? std::span<const Place>(chromiumPlaces) : std::span<const Place>(firefoxPlaces)) {
    manifest = registryDefault(place, key);
    where = place.name;
    if (manifest) break;
  }
  if (!manifest) return fail("no default value at Software\\" + narrow(key) + " where the browser looks");
  const auto text = fileText(*manifest);
  if (!text) return fail("cannot read the manifest " + narrow(*manifest));
  const auto parsed = nudge::registration::parseJson(*text);
  if (!parsed || parsed->kind != JsonValue::Kind::object) return fail("the manifest is not a JSON object");
  const JsonValue* path = parsed->member("path");
  const JsonValue* allowed = parsed->member(chromium ? "allowed_origins" : "allowed_extensions");
  if (!path || path->kind != JsonValue::Kind::string || !allowed || allowed->items.empty())
    return fail("the manifest lacks a path or an allowed caller");
  const std::wstring host = hostProgram(*manifest, wide(path->text));
  const std::wstring caller = wide(allowed->items.front().text);
  std::printf("key %s\\%s -> %s -> %s\n", where, narrow(key).c_str(), narrow(*manifest).c_str(), narrow(host).c_str());

  // A machine busy enough may start cmd.exe too slowly for the pipes' wait,
  // and Wine's cmd.exe now and then fails to find a program it found a moment
  // before: such a start is tried again. A wrong answer is not.
  std::optional<std::string> answer;
  bool written = false;
  long status = 0;
  for (int attempt = 1; attempt <= maximumStarts; ++attempt) {
    nudge::launch::Launched launched = chromium ? nudge::launch::launchAsChromium(host, caller)
                                                : nudge::launch::launchAsFirefox(host, *manifest, caller);
    if (!launched.failure.empty()) {
      std::printf("start %d of %d failed: %s\n", attempt, maximumStarts, launched.failure.c_str());
      if (launched.process) TerminateProcess(launched.process.value, 1);
      if (attempt == maximumStarts) return fail(launched.failure);
      continue;
    }
    launched.toHost->startWrite(nudge::launch::frame(ping));
    answer = nudge::launch::answer(*launched.fromHost);
    written = launched.toHost->finishWrite();
    status = launched.close();
    if (answer || !chromium || status != commandNotFound || attempt == maximumStarts) break;
    std::printf("start %d of %d failed: cmd.exe did not find the host (exit status %ld)\n", attempt, maximumStarts,
                status);
  }
  std::printf("answer %s, exit status %ld\n", answer ? answer->c_str() : "(none)", status);
  return answer == pong && written && status == 0 ? 0 : fail("the host did not answer as it should");
}
