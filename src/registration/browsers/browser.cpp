/*
 * Answers questions about browsers from the rows of browserTable and checks extension ids and host
 * names by their characters. The compile-time assertions come first because the functions below
 * them index the table without checking: facts() uses the enumerator's value as the row number,
 * and windowsKey() uses windowsWrites as a position in windowsKeys. Registry paths are built from
 * windowsKey(), which also decides which browsers share a manifest. The id and name checks use no
 * table and only accept or refuse; they never normalise their input.
 */
#include "registration/browsers/browser.hpp"

#include <algorithm>
#include <string>

namespace nudge::registration {

// facts() takes the row at the enumerator's numeric value, so a row out of place would silently
// give one browser another's folders and keys.
static_assert(std::ranges::all_of(allBrowsers, [](Browser browser) { return facts(browser).browser == browser; }),
              "the browser table is in the order of the enumeration");
static_assert(std::ranges::all_of(browserTable,
                                  [](const BrowserFacts& row) {
                                    return row.windowsWrites < row.windowsKeys.size() &&
                                           std::ranges::any_of(row.linux, isPerUser) &&
                                           !std::ranges::all_of(row.linux, isPerUser);
                                  }),
              "every browser writes one of its keys and reads a per-user and a system folder");
// packagedFolder returns an empty folder when no system place fits the libdir; this keeps that
// from happening for any row with either libdir.
static_assert(std::ranges::all_of(browserTable,
                                  [](const BrowserFacts& row) {
                                    return std::ranges::all_of(std::array{LibDir::lib, LibDir::lib64}, [&](LibDir dir) {
                                      return std::ranges::any_of(row.linux, [&](const LinuxPlace& place) {
                                        return !isPerUser(place) &&
                                               (place.libDir == LibDir::any || place.libDir == dir);
                                      });
                                    });
                                  }),
              "the builds of every libdir read a system folder of every browser");

namespace {

// Whether the builds of a family of distributions read folder as one of
// the browser's system folders.
constexpr bool readsSystemFolder(const BrowserFacts& row, LinuxFamily family, std::string_view folder) {
  return std::ranges::any_of(row.linux, [&](const LinuxPlace& place) {
    return !isPerUser(place) && place.folder == folder &&
           (place.libDir == LibDir::any || place.libDir == libDirOf(family));
  });
}

// A package lays out the browsers handled by default (nudge-register layout
// without --browser): whether one of them installs a manifest the browser
// reads, in every family's system folders and under a Windows key.
constexpr bool reachedByPackages(const BrowserFacts& row) {
  // Tries the given test on each default browser's row; a single match is enough. A default
  // browser can match itself, so the check mainly constrains the rows reached by name.
  const auto byOneOf = [](auto installsWhatRowReads) {
    return std::ranges::any_of(browserTable, [&](const BrowserFacts& packaged) {
      return packaged.byDefault && installsWhatRowReads(packaged);
    });
  };
  // Each family may be served by a different default browser. For zen, Firefox's package folder
  // matches in all three: /usr/lib/mozilla/native-messaging-hosts for debian and arch, and the
  // /usr/lib64 one for rpm.
  return std::ranges::all_of(std::array{LinuxFamily::debian, LinuxFamily::rpm, LinuxFamily::arch},
                             [&](LinuxFamily family) {
                               return byOneOf([&](const BrowserFacts& packaged) {
                                 return readsSystemFolder(row, family, packagedFolder(packaged, libDirOf(family)));
                               });
                             }) &&
         byOneOf([&](const BrowserFacts& packaged) {
           return std::ranges::find(row.windowsKeys, packaged.windowsKeys[packaged.windowsWrites]) !=
                  row.windowsKeys.end();
         });
}

}  // namespace

static_assert(std::ranges::all_of(browserTable, reachedByPackages),
              "a browser handled by name only reads a folder and a key that a default browser's package installs");

std::string_view browserName(Browser browser) { return facts(browser).name; }

// The whole name must match, case included: "chrome" finds chrome and not chrome-beta, and an
// empty name finds nothing.
std::optional<Browser> browserNamed(std::string_view name) {
  for (const BrowserFacts& entry : browserTable)
    if (entry.name == name) return entry.browser;
  return std::nullopt;
}

std::string_view browserNames() {
  // Built on the first call and kept until the program ends, so the returned view stays valid
  // after the function returns.
  static const std::string names = [] {
    std::string text;
    for (std::size_t i = 0; i < browserTable.size(); ++i)
      text += (i == 0 ? "" : i + 1 == browserTable.size() ? " or " : ", ") + std::string(browserTable[i].name);
    return text;
  }();
  return names;
}

// For vivaldi, windowsWrites is 1, which picks Google\Chrome from {Chromium, Google\Chrome}; brave
// has the same list with 0 and gets Chromium.
std::string_view windowsKey(Browser browser) {
  const BrowserFacts& row = facts(browser);
  return row.windowsKeys[row.windowsWrites];
}

// Scans in table order, so the earliest row that writes the key owns it: vivaldi gives chrome, and
// edgeDev gives edge. The scan reaches the browser's own row at the latest.
Browser registryOwner(Browser browser) {
  for (const BrowserFacts& entry : browserTable)
    if (windowsKey(entry.browser) == windowsKey(browser)) return entry.browser;
  return browser;
}

// The path starts below the hive; a caller that needs a full key puts the hive's name and a
// backslash in front.
std::string hostRegistryKey(std::string_view key, std::string_view name) {
  return "Software\\" + std::string(key) + "\\NativeMessagingHosts\\" + std::string(name);
}

std::string hostRegistryKey(Browser browser, std::string_view name) {
  return hostRegistryKey(windowsKey(browser), name);
}

bool isChromeExtensionId(std::string_view id) {
  return id.size() == 32 && std::ranges::all_of(id, [](char c) { return c >= 'a' && c <= 'p'; });
}

namespace {

bool isAsciiAlphanumeric(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Compares position by position with the shape: '#' takes a hex digit of either case, and braces
// and hyphens must match exactly. The length test comes first because the loop indexes id by the
// shape's length.
bool isGuid(std::string_view id) {
  // {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}
  constexpr std::string_view shape = "{########-####-####-####-############}";
  if (id.size() != shape.size()) return false;
  for (std::size_t i = 0; i < shape.size(); ++i)
    if (shape[i] == '#' ? !isHexDigit(id[i]) : id[i] != shape[i]) return false;
  return true;
}

// Splits at the first '@'. A second one falls in the domain part, where it is not an allowed
// character, so "a@b@c" fails. The part before may be empty, as in "@example", but the part after
// may not.
bool isEmailLike(std::string_view id) {
  const std::size_t at = id.find('@');
  if (at == std::string_view::npos || at + 1 == id.size()) return false;
  const auto allowed = [](char c) { return isAsciiAlphanumeric(c) || c == '-' || c == '.' || c == '_'; };
  return std::ranges::all_of(id.substr(0, at), allowed) && std::ranges::all_of(id.substr(at + 1), allowed);
}

// Not empty, no dot at either end, never two dots in a row, and every
// character allowed.
template <typename Allowed>
bool isDottedName(std::string_view name, Allowed allowed) {
  // The empty test must stay first, since front() and back() need at least one character.
  if (name.empty() || name.front() == '.' || name.back() == '.' || name.find("..") != std::string_view::npos)
    return false;
  // The predicate sees the dots too, so it has to accept '.' itself or no dotted name would pass.
  return std::ranges::all_of(name, allowed);
}

}  // namespace

bool isFirefoxExtensionId(std::string_view id) {
  return id.size() <= maximumFirefoxIdBytes && (isGuid(id) || isEmailLike(id));
}

bool isHostName(std::string_view name) {
  return isDottedName(name,
                      [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.'; });
}

bool isFirefoxHostName(std::string_view name) {
  return isDottedName(name, [](char c) { return isAsciiAlphanumeric(c) || c == '_' || c == '.'; });
}

}  // namespace nudge::registration
