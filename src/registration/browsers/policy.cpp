#include "registration/browsers/policy.hpp"

#include <algorithm>

#include "registration/manifest/json.hpp"

namespace nudge::registration {

namespace {

bool holds(const std::vector<std::string>& list, std::string_view entry) {
  return std::ranges::find(list, entry) != list.end();
}

std::string quoted(std::string_view text) {
  std::string result(1, '"');
  result.append(text).push_back('"');
  return result;
}

}  // namespace

PolicyVerdict judgePolicies(const NativeMessagingPolicies& policies, std::string_view host) {
  const auto& blocklist = policies.blocklist;
  const auto& allowlist = policies.allowlist;
  const bool blocked = blocklist && (holds(blocklist->value, "*") || holds(blocklist->value, host));
  if (blocked && !(allowlist && holds(allowlist->value, host))) {
    const std::string entry = holds(blocklist->value, host) ? quoted(host) : quoted("*");
    std::string reason =
        "the policy " + std::string(blocklistPolicy) + " (set in " + blocklist->source + ") holds " + entry + " and " +
        std::string(allowlistPolicy) +
        (allowlist ? " (set in " + allowlist->source + ") does not hold " + quoted(host) : " is not set") +
        ", so the browser refuses " + std::string(host);
    return {Permission::refused, std::move(reason),
            "ask the administrator to add " + quoted(host) + " to " + std::string(allowlistPolicy)};
  }
  if (policies.userLevelHosts && !policies.userLevelHosts->value)
    return {Permission::systemOnly,
            "the policy " + std::string(userLevelHostsPolicy) + " is false (set in " + policies.userLevelHosts->source +
                "), so the browser reads no per-user registration",
            "install nudge's system-wide package, or ask the administrator to allow per-user hosts"};
  return {};
}

namespace {

using ListSetting = std::optional<PolicySetting<std::vector<std::string>>>;

// A list policy's strings; the browser drops entries that are not strings.
std::expected<void, std::string> takeList(ListSetting& setting, const JsonValue& value, std::string_view name,
                                          const std::string& source) {
  if (value.kind != JsonValue::Kind::array)
    return std::unexpected(source + ": " + std::string(name) + " is " + std::string(jsonKindName(value.kind)) +
                           ", not a list of host names");
  std::vector<std::string> entries;
  for (const JsonValue& item : value.items)
    if (item.kind == JsonValue::Kind::string) entries.push_back(item.text);
  setting = PolicySetting<std::vector<std::string>>{std::move(entries), source};
  return {};
}

// Chromium reads policy files with comments (// and /* */) and commas before
// a closing bracket or brace; the JSON reader here does not. Each of those
// becomes spaces, outside strings, so that byte offsets in errors still hold.
std::string plainJson(std::string_view document) {
  std::string text(document);
  const std::size_t size = text.size();
  bool inString = false;
  // A comma with nothing but spaces and comments after it so far.
  std::size_t comma = std::string::npos;
  for (std::size_t i = 0; i < size; ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
    } else if (text.compare(i, 2, "//") == 0) {
      for (; i < size && text[i] != '\n'; ++i) text[i] = ' ';
    } else if (text.compare(i, 2, "/*") == 0) {
      const std::size_t end = text.find("*/", i + 2);
      if (end == std::string::npos) break;  // left for the reader to refuse
      for (; i < end + 2; ++i)
        if (text[i] != '\n') text[i] = ' ';
      --i;
    } else if (c == ',') {
      comma = i;
    } else if (c == '}' || c == ']') {
      if (comma != std::string::npos) text[comma] = ' ';
      comma = std::string::npos;
    } else if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
      inString = c == '"';
      comma = std::string::npos;
    }
  }
  return text;
}

}  // namespace

std::expected<void, std::string> takePolicyDocument(NativeMessagingPolicies& policies, std::string_view document,
                                                    const std::string& source) {
  auto parsed = parseJson(plainJson(document));
  if (!parsed) return std::unexpected("cannot parse " + source + ": " + parsed.error());
  if (parsed->kind != JsonValue::Kind::object)
    return std::unexpected(source + " holds " + std::string(jsonKindName(parsed->kind)) +
                           ", not an object of policies");
  if (const JsonValue* value = parsed->member(blocklistPolicy)) {
    if (auto taken = takeList(policies.blocklist, *value, blocklistPolicy, source); !taken) return taken;
  }
  if (const JsonValue* value = parsed->member(allowlistPolicy)) {
    if (auto taken = takeList(policies.allowlist, *value, allowlistPolicy, source); !taken) return taken;
  }
  if (const JsonValue* value = parsed->member(userLevelHostsPolicy)) {
    if (value->kind != JsonValue::Kind::boolean)
      return std::unexpected(source + ": " + std::string(userLevelHostsPolicy) + " is " +
                             std::string(jsonKindName(value->kind)) + ", not true or false");
    policies.userLevelHosts = PolicySetting<bool>{value->boolean, source};
  }
  return {};
}

}  // namespace nudge::registration
