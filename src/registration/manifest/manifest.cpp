/*
 * Writes native-messaging manifests and judges existing ones. manifestText builds the JSON line by
 * line, and reviewManifest parses a text under the rules of the browser's family, checks the
 * members one after another and leaves the list of extensions to reviewAllowed. Both collect their
 * findings in one ManifestReview, where an empty list of problems means the manifest is sound.
 * allowedKey, chromeExtensionOrigin and manifestDescription serve the writing and the checking
 * side alike, so a change to one of them alters both what is written and what is accepted.
 */
#include "registration/manifest/manifest.hpp"

#include "registration/browsers/json-readers.hpp"
#include "registration/browsers/locations.hpp"
#include "registration/manifest/json.hpp"
#include "registration/system/paths.hpp"

namespace nudge::registration {

namespace {

constexpr std::string_view originScheme = "chrome-extension://";

// Ends with a comma whatever comes next, so another member has to follow: ("type", "stdio") adds
// the line "type": "stdio", to the text. manifestText keeps to this by writing the list of
// extensions last.
void appendMember(std::string& into, std::string_view key, std::string_view value) {
  into += "  ";
  appendJsonString(into, key);
  into += ": ";
  appendJsonString(into, value);
  into += ",\n";
}

}  // namespace

std::string_view allowedKey(Family family) {
  return family == Family::chromium ? "allowed_origins" : "allowed_extensions";
}

// The trailing slash is part of the form: reviewAllowed reports an origin without it as matching
// no extension.
std::string chromeExtensionOrigin(std::string_view id) { return std::string(originScheme) + std::string(id) + "/"; }

OriginParts splitOrigin(std::string_view entry) {
  OriginParts parts;
  parts.extensionScheme = entry.starts_with(originScheme);
  const std::string_view rest = entry.substr(parts.extensionScheme ? originScheme.size() : 0);
  parts.id = rest.substr(0, rest.find('/'));
  parts.path = rest.substr(parts.id.size());
  return parts;
}

// writtenByUs compares with this text exactly, so rewording it, or the constants behind it, makes
// manifests already on disk count as someone else's.
std::string manifestDescription(std::string_view product) {
  return std::string(product) + ": " + std::string(manifestPurpose);
}

std::string manifestText(Browser browser, std::string_view name, std::string_view hostPath,
                         std::span<const std::string> extensions, std::string_view product) {
  std::string text = "{\n";
  appendMember(text, "name", name);
  appendMember(text, "description", manifestDescription(product));
  appendMember(text, "path", hostPath);
  appendMember(text, "type", "stdio");
  // Written by hand, because appendMember takes string values only and would put a comma after the
  // last member.
  text += "  ";
  appendJsonString(text, allowedKey(facts(browser).family));
  text += ": [";
  // The first entry gets a line break alone and later ones a comma as well, so no comma trails.
  // With no extensions the list is still valid JSON: a bracket, a line break and the closing
  // bracket.
  const char* separator = "\n    ";
  for (const std::string& id : extensions) {
    text += separator;
    appendJsonString(text, isChromiumFamily(browser) ? chromeExtensionOrigin(id) : id);
    separator = ",\n    ";
  }
  text += "\n  ]\n}\n";
  return text;
}

// Parses under the strict default rules, whatever the browser takes: a manifest to which someone
// added a comment does not count as ours, even if Chromium reads it.
bool writtenByUs(std::string_view text) {
  const auto parsed = parseJson(text);
  return parsed && writtenByUs(*parsed);
}

// A manifest that names another product in its description does not match, since the comparison
// uses the default product.
bool writtenByUs(const JsonValue& manifest) {
  const JsonValue* description = manifest.kind == JsonValue::Kind::object ? manifest.member("description") : nullptr;
  return description && description->kind == JsonValue::Kind::string && description->text == manifestDescription();
}

namespace {

// A std::string rather than a literal, so that the messages can join literals to it with +.
const std::string reinstall = "run nudge-register install again to rewrite it";

// Expects manifest to be an object, which reviewManifest has checked. A missing key or a value
// that is no list ends the review of the list, while a faulty entry is reported and the next one
// is still looked at.
void reviewAllowed(Browser browser, const JsonValue& manifest, ManifestReview& review) {
  const Family family = facts(browser).family;
  const std::string key(allowedKey(family));
  const JsonValue* list = manifest.member(key);
  if (!list) {
    // A manifest made for the other family is told apart from one with no list at all, so that the
    // message can name the key that was found.
    const std::string_view other = allowedKey(family == Family::chromium ? Family::firefox : Family::chromium);
    if (manifest.member(other))
      review.problems.push_back("it lists \"" + std::string(other) + "\", which " + std::string(browserName(browser)) +
                                " does not read: it needs \"" + key + "\"; " + reinstall);
    else
      review.problems.push_back("\"" + key + "\" is missing, so no extension may start the host; " + reinstall);
    return;
  }
  if (list->kind != JsonValue::Kind::array) {
    review.problems.push_back("\"" + key + "\" is " + std::string(jsonKindName(list->kind)) +
                              ", not a list of strings; " + reinstall);
    return;
  }
  if (list->items.empty())
    review.problems.push_back("\"" + key + "\" is empty, so no extension may start the host; " + reinstall);
  for (const JsonValue& item : list->items) {
    if (item.kind != JsonValue::Kind::string) {
      review.problems.push_back("\"" + key + "\" holds " + std::string(jsonKindName(item.kind)) + ", not a string; " +
                                reinstall);
      continue;
    }
    const std::string& entry = item.text;
    // Added before its form is judged, so an entry can be in allowed and also be named in a
    // problem.
    review.allowed.push_back(entry);
    if (!isChromiumFamily(browser)) {
      if (!isFirefoxExtensionId(entry))
        review.problems.push_back("'" + entry +
                                  "' is not a Firefox add-on id: write the extension's "
                                  "browser_specific_settings.gecko.id");
      continue;
    }
    const OriginParts origin = splitOrigin(entry);
    if (!origin.extensionScheme || !isChromeExtensionId(origin.id))
      review.problems.push_back("'" + entry +
                                "' is not an extension origin: write chrome-extension://ID/ with the 32-letter id "
                                "from chrome://extensions");
    else if (origin.path.empty())
      review.problems.push_back("'" + entry + "' lacks the trailing slash, so it matches no extension: write '" +
                                entry + "/'");
    else if (origin.path != "/" && origin.path != "/*")  // patterns that match the origin
      review.problems.push_back("'" + entry + "' has a path after the id: write '" + chromeExtensionOrigin(origin.id) +
                                "'");
  }
}

}  // namespace

// A text that cannot be parsed or is not an object returns at once with one problem. Past that
// point nothing returns early, so one review can report faults in several members. name is the
// name the file was found under.
ManifestReview reviewManifest(Browser browser, std::string_view name, std::string_view text) {
  ManifestReview review;
  auto parsed = parseJson(text, isChromiumFamily(browser) ? chromiumManifestJson : firefoxManifestJson);
  if (!parsed) {
    review.problems.push_back("it is not JSON as " + std::string(browserName(browser)) + " reads it (" +
                              parsed.error() + "), so the browser refuses it; " + reinstall);
    return review;
  }
  // The pointers that stringMember and member() return lead into this tree, so parsed must stay
  // alive and unchanged until the end.
  const JsonValue& manifest = *parsed;
  if (manifest.kind != JsonValue::Kind::object) {
    review.problems.push_back("it holds " + std::string(jsonKindName(manifest.kind)) + ", not an object; " + reinstall);
    return review;
  }
  // Returns null once it has reported the member as missing or of the wrong kind, so callers skip
  // their own checks and a member gets one problem, not two. A path of 7 gives: "path" is a
  // number, not a string.
  const auto stringMember = [&](std::string_view key) -> const std::string* {
    const JsonValue* value = manifest.member(key);
    if (value && value->kind == JsonValue::Kind::string) return &value->text;
    std::string problem(1, '"');
    problem.append(key).append("\" is ");
    problem += value ? std::string(jsonKindName(value->kind)) + ", not a string" : std::string("missing");
    problem += "; " + reinstall;
    review.problems.push_back(std::move(problem));
    return nullptr;
  };

  if (const std::string* found = stringMember("name")) {
    // The characters come before the comparison, so "Nudge.Host" found as "nudge.host" is reported
    // for its capitals alone.
    if (!(isChromiumFamily(browser) ? isHostName(*found) : isFirefoxHostName(*found)))
      review.problems.push_back("\"name\" '" + *found +
                                "' has characters browsers refuse: use lowercase letters, digits, '_' and '.'; " +
                                reinstall);
    else if (*found != name)
      review.problems.push_back("\"name\" is '" + *found + "' but the file is found as '" + std::string(name) +
                                "': the two must be the same; " + reinstall);
  }
  if (const std::string* description = stringMember("description")) {
    if (description->empty() && isChromiumFamily(browser))
      review.problems.push_back("\"description\" is empty, which Chromium refuses; " + reinstall);
  }
  if (const std::string* path = stringMember("path")) {
    // Kept even when the path is then reported, so the caller can still show it. It stays empty if
    // "path" is missing or not a string.
    review.hostPath = *path;
    // An empty path is tested on its own, because where relative paths are allowed the second half
    // would let it through.
    if (path->empty() || (!relativeHostPaths && !pathFromUtf8(*path).is_absolute()))
      review.problems.push_back("\"path\" '" + *path +
                                "' is not absolute: run nudge-register install --host with the host's full path");
  }
  if (const std::string* type = stringMember("type"); type && *type != "stdio")
    review.problems.push_back("\"type\" is '" + *type + "', but must be 'stdio'; " + reinstall);
  reviewAllowed(browser, manifest, review);
  return review;
}

}  // namespace nudge::registration
