/*
 * Plans which manifest files and registry keys a package has to contain, without writing any of
 * them. planLayout settles the host's path, then takes the chosen browsers in order, finds each
 * one's manifest path and merges browsers that share a path or a key into one entry. layoutLines
 * then prints the plan as one JSON object per line, manifests before keys.
 */
#include "registration/browsers/layout.hpp"

#include <algorithm>

#include "registration/manifest/json.hpp"
#include "registration/manifest/manifest.hpp"

namespace nudge::registration {

namespace {

std::string_view familyName(Family family) { return family == Family::chromium ? "chromium" : "firefox"; }

bool isAbsolutePosixPath(std::string_view path) { return path.starts_with('/'); }

// The manifest's path for one browser, or why there is none: on Linux the
// folder install writes (--scope user) or the one the family's builds read
// for every user (--scope system).
std::expected<std::string, std::string> manifestPath(const Options& options, const BrowserFacts& browser,
                                                     const Environment& environment) {
  const std::string file = options.name + ".json";
  // Windows needs only a file per family, since registry keys point to it: the host
  // com.example.nudge gets com.example.nudge.chromium.json and com.example.nudge.firefox.json. The
  // scope changes the registry root and not this path.
  if (options.platform == Platform::windows)
    return options.name + "." + std::string(familyName(browser.family)) + ".json";
  if (options.scope == Scope::system) return joined(packagedFolder(browser.browser, libDirOf(options.family)), file);
  auto folders = linuxFolders(browser.browser, environment, std::nullopt);
  if (!folders) return std::unexpected(folders.error());
  return joined(writtenFolder(*folders).folder, file);
}

// Finds the entry whose field equals value or appends one, so entries keep the order in which they
// were first needed. The reference is good only until another entry is added to the same vector.
template <typename Entry>
Entry& entryFor(std::vector<Entry>& entries, std::string Entry::*field, const std::string& value) {
  const auto found = std::ranges::find(entries, value, field);
  if (found != entries.end()) return *found;
  Entry& added = entries.emplace_back();
  added.*field = value;
  return added;
}

void appendBrowsers(std::string& into, const std::vector<Browser>& browsers) {
  into += "\"browsers\":[";
  for (std::size_t i = 0; i < browsers.size(); ++i) {
    if (i > 0) into += ',';
    appendJsonString(into, browserName(browsers[i]));
  }
  into += ']';
}

}  // namespace

std::expected<Layout, std::string> planLayout(const Options& options, const Environment& environment) {
  std::string host;
  if (options.platform == Platform::windows) {
    host = options.host.value_or(std::string(packagedWindowsHost));
  } else if (!options.host || !isAbsolutePosixPath(*options.host)) {
    // A Linux layout has no default host; a missing path and a relative one are both refused here.
    return std::unexpected(
        std::string("layout --platform linux needs the host's full path where the package puts it: write --host PATH"));
  } else {
    host = *options.host;
  }
  const std::string root = options.scope == Scope::system ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
  Layout layout;
  for (Browser browser : options.browsers) {
    const BrowserFacts& browserFacts = facts(browser);
    auto path = manifestPath(options, browserFacts, environment);
    // One browser without a path fails the whole plan; no partial layout is returned.
    if (!path) return std::unexpected(path.error());
    LayoutManifest& manifest = entryFor(layout.manifests, &LayoutManifest::path, *path);
    // The list is empty only for an entry just added, so the text is made once, for the first
    // browser at this path, and later ones join it. The push_back below must therefore stay after
    // this test.
    if (manifest.browsers.empty())
      manifest.text = manifestText(browser, options.name, host,
                                   isChromiumFamily(browser) ? options.chromeExtensions : options.firefoxExtensions,
                                   options.product);
    manifest.browsers.push_back(browser);
    if (options.platform != Platform::windows) continue;
    const std::string key = root + "\\" + hostRegistryKey(browser, options.name);
    LayoutKey& entry = entryFor(layout.keys, &LayoutKey::key, key);
    // Browsers that share a key are of one family and so share a Windows manifest path; setting it
    // again stores the same value.
    entry.manifest = *path;
    entry.browsers.push_back(browser);
  }
  return layout;
}

std::string layoutLines(const Layout& layout) {
  std::string lines;
  for (const LayoutManifest& manifest : layout.manifests) {
    lines += "{\"manifest\":";
    appendJsonString(lines, manifest.path);
    lines += ',';
    appendBrowsers(lines, manifest.browsers);
    // The manifest is JSON itself and is embedded here as a string, so a reader of these lines
    // decodes it twice.
    lines += ",\"text\":";
    appendJsonString(lines, manifest.text);
    lines += "}\n";
  }
  // Stays empty for Linux, where planLayout adds no keys.
  for (const LayoutKey& key : layout.keys) {
    lines += "{\"key\":";
    appendJsonString(lines, key.key);
    lines += ',';
    appendBrowsers(lines, key.browsers);
    lines += ",\"manifest\":";
    appendJsonString(lines, key.manifest);
    lines += "}\n";
  }
  return lines;
}

}  // namespace nudge::registration
