/*
 * Gathers native-messaging settings from policy files or registry keys and judges a host by them.
 * Both routes fill the same NativeMessagingPolicies but settle conflicts in opposite ways:
 * takePolicyDocument replaces what an earlier file set, so the winning file must come last, while
 * takePolicyKey leaves a set policy alone, so the winning hive must come first. What is not
 * applied becomes a line of text in ignored, and the file route later finds stale lines by how
 * they begin. judgePolicies then reads the result without changing it.
 */
#include "registration/browsers/policy.hpp"

#include <algorithm>
#include <limits>

#include "registration/browsers/json-readers.hpp"
#include "registration/manifest/json.hpp"

namespace nudge::registration {

namespace {

// Compares whole strings, case included. "*" is plain text here; it gets its wildcard sense from
// judgeSettings asking for it by itself.
bool holds(const std::vector<std::string>& list, std::string_view entry) {
  return std::ranges::find(list, entry) != list.end();
}

std::string quoted(std::string_view text) {
  std::string result(1, '"');
  result.append(text).push_back('"');
  return result;
}

PolicyVerdict judgeSettings(const NativeMessagingPolicies& policies, std::string_view host) {
  const auto& blocklist = policies.blocklist;
  const auto& allowlist = policies.allowlist;
  const bool blocked = blocklist && (holds(blocklist->value, "*") || holds(blocklist->value, host));
  // The allowlist is asked for the host's own name, so a "*" in it lifts no block.
  if (blocked && !(allowlist && holds(allowlist->value, host))) {
    // When the blocklist holds both the name and "*", the message cites the name, the more exact
    // of the two.
    const std::string entry = holds(blocklist->value, host) ? quoted(host) : quoted("*");
    std::string reason =
        "the policy " + std::string(blocklistPolicy) + " (set in " + blocklist->source + ") holds " + entry + " and " +
        std::string(allowlistPolicy) +
        (allowlist ? " (set in " + allowlist->source + ") does not hold " + quoted(host) : " is not set") +
        ", so the browser refuses " + std::string(host);
    return {Permission::refused,
            std::move(reason),
            "ask the administrator to add " + quoted(host) + " to " + std::string(allowlistPolicy),
            {}};
  }
  // Tested after the refusal, which a system-wide registration would not cure. An unset policy
  // counts like true and falls through to the default verdict, Permission::all.
  if (policies.userLevelHosts && !policies.userLevelHosts->value)
    return {Permission::systemOnly,
            "the policy " + std::string(userLevelHostsPolicy) + " is false (set in " + policies.userLevelHosts->source +
                "), so the browser reads no per-user registration",
            "install nudge's system-wide package, or ask the administrator to allow per-user hosts",
            {}};
  return {};
}

}  // namespace

PolicyVerdict judgePolicies(const NativeMessagingPolicies& policies, std::string_view host) {
  PolicyVerdict verdict = judgeSettings(policies, host);
  // Added here rather than in judgeSettings, so that each of its returns, the default one
  // included, carries the notes.
  verdict.notes = policies.ignored;
  return verdict;
}

namespace {

using List = std::vector<std::string>;
using ListSetting = std::optional<PolicySetting<List>>;

std::string setIn(std::string_view name, const std::string& source) {
  return std::string(name) + " (set in " + source + ")";
}

// Drops what the browser reads about a policy that a later file sets again.
void forget(NativeMessagingPolicies& policies, std::string_view name) {
  // Must stay the beginning of what setIn writes. The source is left out so that lines about this
  // policy from any earlier file match; lines on files skipped whole begin otherwise and are kept.
  const std::string about = std::string(name) + " (set in ";
  std::erase_if(policies.ignored, [&](const std::string& line) { return line.starts_with(about); });
}

// The entries of a list policy: the browser drops those that are not strings.
List listEntries(const JsonValue& value, std::string_view name, const std::string& source,
                 NativeMessagingPolicies& policies) {
  // If every item is dropped the result is an empty list, which the caller still stores as a set
  // policy.
  List entries;
  for (const JsonValue& item : value.items) {
    if (item.kind == JsonValue::Kind::string)
      entries.push_back(item.text);
    else
      policies.ignored.push_back(setIn(name, source) + " holds " + std::string(jsonKindName(item.kind)) +
                                 ", which the browser drops: only strings count");
  }
  return entries;
}

void takeFileList(NativeMessagingPolicies& policies, ListSetting& setting, const JsonValue& value,
                  std::string_view name, const std::string& source) {
  // Both steps come before the type check, so that a value of the wrong type also clears what an
  // earlier file set. forget must also run before listEntries, whose new lines begin the same way
  // and would be erased with the old ones.
  forget(policies, name);
  setting.reset();
  if (value.kind != JsonValue::Kind::array) {
    policies.ignored.push_back(setIn(name, source) + " is " + std::string(jsonKindName(value.kind)) +
                               ", not a list of host names: the browser ignores it");
    return;
  }
  setting = PolicySetting<List>{listEntries(value, name, source, policies), source};
}

}  // namespace

void takePolicyDocument(NativeMessagingPolicies& policies, std::string_view document, const std::string& source) {
  auto parsed = parseJson(document, chromiumPolicyFileJson);
  if (!parsed) {
    policies.ignored.push_back("the browser skips " + source + ": it is not JSON as the browser reads it (" +
                               parsed.error() + ")");
    return;
  }
  if (parsed->kind != JsonValue::Kind::object) {
    policies.ignored.push_back("the browser skips " + source + ": it holds " + std::string(jsonKindName(parsed->kind)) +
                               ", not an object of policies");
    return;
  }
  // A policy this document does not name is left as it was, together with its ignored lines.
  if (const JsonValue* value = parsed->member(blocklistPolicy))
    takeFileList(policies, policies.blocklist, *value, blocklistPolicy, source);
  if (const JsonValue* value = parsed->member(allowlistPolicy))
    takeFileList(policies, policies.allowlist, *value, allowlistPolicy, source);
  if (const JsonValue* value = parsed->member(userLevelHostsPolicy)) {
    forget(policies, userLevelHostsPolicy);
    policies.userLevelHosts.reset();
    if (value->kind == JsonValue::Kind::boolean)
      policies.userLevelHosts = PolicySetting<bool>{value->boolean, source};
    else
      policies.ignored.push_back(setIn(userLevelHostsPolicy, source) + " is " + std::string(jsonKindName(value->kind)) +
                                 ", not true or false: the browser ignores it");
  }
}

std::optional<std::int32_t> chromiumInteger(std::string_view text) {
  const bool negative = text.starts_with('-');
  if (negative || text.starts_with('+')) text.remove_prefix(1);
  // Catches empty text and a sign alone; the loop below would otherwise let both through as 0.
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // Testing after each digit keeps value far within 64 bits, however long the text. The negative
    // range reaches one further: "-2147483648" passes with value 2147483648, while the same digits
    // without the sign fail.
    if (value > std::int64_t{std::numeric_limits<std::int32_t>::max()} + (negative ? 1 : 0)) return std::nullopt;
  }
  // Negated while still 64 bits wide, since 2147483648 does not fit the result type until it is
  // negative.
  return static_cast<std::int32_t>(negative ? -value : value);
}

namespace {

// The result points into values, so it is good for as long as the key it came from; null means no
// value has exactly this name.
const RegistryValue* valueNamed(const RegistryValues& values, std::string_view name) {
  for (const auto& [valueName, value] : values)
    if (valueName == name) return &value;
  return nullptr;
}

std::string_view kindOf(const RegistryValue& value) {
  switch (value.kind) {
    case RegistryValue::Kind::string:
      return "a string";
    case RegistryValue::Kind::integer:
      return "a DWORD";
    case RegistryValue::Kind::unread:
      break;
  }
  return "of a type the browser does not read";
}

// A list policy of one hive: the subkey of its name wins over a value of its
// name, as in ConvertToJSON, where keys are set after values.
void takeKeyList(NativeMessagingPolicies& policies, ListSetting& setting, const PolicyKey& key, std::string_view name,
                 const std::string& where) {
  if (setting) return;
  const std::string source = where + "\\" + std::string(name);
  // A matching subkey settles the policy even when it has no entries: the setting becomes an empty
  // list and a value of the same name is not looked at.
  for (const auto& [subkeyName, values] : key.subkeys) {
    if (subkeyName != name) continue;
    List entries;
    for (const auto& [entryName, entry] : values) {
      // The number serves as a test and is then discarded: entries keep the order in which the key
      // lists them, and "1" and "01" would both count.
      if (!chromiumInteger(entryName)) continue;  // not an entry: only numbered values are
      if (entry.kind == RegistryValue::Kind::string)
        entries.push_back(entry.text);
      else
        policies.ignored.push_back(source + "\\" + entryName + " is " + std::string(kindOf(entry)) +
                                   ", which the browser drops from " + std::string(name) + ": only strings count");
    }
    setting = PolicySetting<List>{std::move(entries), source};
    return;
  }
  const RegistryValue* value = valueNamed(key.values, name);
  if (!value) return;
  // Each failing branch fills why and falls through to the single message at the end. The setting
  // stays unset then, so a hive taken later can still supply it.
  std::string why;
  if (value->kind != RegistryValue::Kind::string) {
    why = "it is " + std::string(kindOf(*value)) + ", neither a subkey of entries nor a string of a JSON list";
  } else if (auto parsed = parseJson(value->text, chromiumRegistryJson); !parsed) {
    why = "its text is not JSON as the browser reads it (" + parsed.error() + ")";
  } else if (parsed->kind != JsonValue::Kind::array) {
    why = "its text is " + std::string(jsonKindName(parsed->kind)) + ", not a JSON list";
  } else {
    setting = PolicySetting<List>{listEntries(*parsed, name, source, policies), source};
    return;
  }
  policies.ignored.push_back(source + " cannot be read as a list, so the browser ignores it: " + why);
}

}  // namespace

void takePolicyKey(NativeMessagingPolicies& policies, const PolicyKey& key, const std::string& where) {
  takeKeyList(policies, policies.blocklist, key, blocklistPolicy, where);
  takeKeyList(policies, policies.allowlist, key, allowlistPolicy, where);
  // This leaves the whole function, so it has to stay below the two lists: they must be taken even
  // when userLevelHosts is already set.
  if (policies.userLevelHosts) return;
  const RegistryValue* value = valueNamed(key.values, userLevelHostsPolicy);
  if (!value) return;
  const std::string source = where + "\\" + std::string(userLevelHostsPolicy);
  // Both accepted kinds end in number, and anything but 0 is true: DWORD 7 gives true, the string
  // "0" gives false, and the string "true" gives no number and is reported as ignored.
  std::optional<std::int32_t> number;
  if (value->kind == RegistryValue::Kind::integer) number = value->number;
  if (value->kind == RegistryValue::Kind::string) number = chromiumInteger(value->text);
  if (number)
    policies.userLevelHosts = PolicySetting<bool>{*number != 0, source};
  else
    policies.ignored.push_back(source + " is " + std::string(kindOf(*value)) +
                               (value->kind == RegistryValue::Kind::string ? " that is no integer" : "") +
                               ", not a DWORD: the browser ignores it");
}

}  // namespace nudge::registration
