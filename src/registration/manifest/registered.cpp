/*
 * Reads the host path and extension ids back out of an existing manifest, and does the list work
 * of adding and removing ids. Reading is all or nothing: a value of the wrong kind or shape gives
 * an error, with no partial list. The list functions work on their own copy of the first list and
 * keep the order of the ids that stay.
 */
#include "registration/manifest/registered.hpp"

#include <algorithm>

#include "registration/manifest/json.hpp"
#include "registration/manifest/manifest.hpp"

namespace nudge::registration {

std::expected<Registered, std::string> readRegistered(Browser browser, std::string_view text) {
  const auto parsed = parseJson(text);
  if (!parsed || !writtenByUs(*parsed)) return std::unexpected(std::string("was not written by nudge-register"));
  const JsonValue* path = parsed->member("path");
  const JsonValue* list = parsed->member(allowedKey(facts(browser).family));
  const std::string edited = "has been edited since nudge-register wrote it";
  if (!path || path->kind != JsonValue::Kind::string || !list || list->kind != JsonValue::Kind::array)
    return std::unexpected(edited);
  Registered registered{path->text, {}};
  for (const JsonValue& item : list->items) {
    if (item.kind != JsonValue::Kind::string) return std::unexpected(edited);
    // A Firefox item is the id itself; a Chromium item is an origin, replaced below by the id
    // inside it.
    std::string id = item.text;
    if (isChromiumFamily(browser)) {
      // chrome-extension://ID/, exactly as manifestText writes it.
      const OriginParts origin = splitOrigin(item.text);
      if (!origin.extensionScheme || origin.path != "/") return std::unexpected(edited);
      id = origin.id;
    }
    if (!(isChromiumFamily(browser) ? isChromeExtensionId(id) : isFirefoxExtensionId(id)))
      return std::unexpected(edited);
    registered.extensions.push_back(std::move(id));
  }
  return registered;
}

std::vector<std::string> withAdded(std::vector<std::string> existing, std::span<const std::string> added) {
  // The search covers what was just appended too, so a repeat within added goes in once: {a} with
  // {b, b} gives {a, b}.
  for (const std::string& id : added)
    if (std::ranges::find(existing, id) == existing.end()) existing.push_back(id);
  return existing;
}

std::vector<std::string> withRemoved(std::vector<std::string> existing, std::span<const std::string> removed) {
  std::erase_if(existing, [&](const std::string& id) { return std::ranges::find(removed, id) != removed.end(); });
  return existing;
}

std::string listed(std::span<const std::string> extensions) {
  std::string text;
  for (const std::string& id : extensions) text += (text.empty() ? "" : ", ") + id;
  return text.empty() ? "no extension" : text;
}

}  // namespace nudge::registration
