// Any bytes as a Linux policy file of a Chromium-family browser (JSON as
// Chromium reads it there). The policy reader must give the same answer when
// asked again, keep its heap use linear in the input, and taking the same
// file twice must leave what taking it once leaves (of several files the
// last wins, policy by policy); every line of what the browser ignores names
// the file. The verdict on a host must follow the browser's rule, worked out
// here from the policies read, for our host's name and for each name the
// lists hold; a verdict that is not "all" names the file that set the
// deciding policy, and its notes are what the browser ignores.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "checks.hpp"
#include "heap.hpp"
#include "registration/browsers/policy.hpp"

namespace {

using nudge::fuzz::check;
using nudge::registration::NativeMessagingPolicies;
using nudge::registration::Permission;
using nudge::registration::PolicySetting;

const std::string source = "/etc/chromium/policies/managed/policy.json";
constexpr std::string_view ourHost = "nudge.host";
// Names from the lists that the verdict is worked out for, besides ours.
constexpr std::size_t listedNamesTried = 8;

template <typename Value>
bool same(const std::optional<PolicySetting<Value>>& one, const std::optional<PolicySetting<Value>>& other) {
  return one.has_value() == other.has_value() && (!one || (one->value == other->value && one->source == other->source));
}

bool same(const NativeMessagingPolicies& one, const NativeMessagingPolicies& other) {
  return same(one.blocklist, other.blocklist) && same(one.allowlist, other.allowlist) &&
         same(one.userLevelHosts, other.userLevelHosts);
}

bool holds(const std::optional<PolicySetting<std::vector<std::string>>>& list, std::string_view name) {
  return list && std::ranges::find(list->value, name) != list->value.end();
}

void checkVerdict(const NativeMessagingPolicies& policies, std::string_view host) {
  const auto verdict = nudge::registration::judgePolicies(policies, host);
  const bool refused =
      (holds(policies.blocklist, "*") || holds(policies.blocklist, host)) && !holds(policies.allowlist, host);
  const bool systemOnly = !refused && policies.userLevelHosts && !policies.userLevelHosts->value;
  const Permission expected = refused ? Permission::refused : systemOnly ? Permission::systemOnly : Permission::all;
  check(verdict.permission == expected, "a verdict against the browser's rule", verdict.text());
  check(verdict.reason.empty() == (expected == Permission::all), "a reason where there is no refusal, or none",
        verdict.text());
  if (expected != Permission::all)
    check(verdict.reason.find(source) != std::string::npos, "a verdict that does not name its file", verdict.text());
  check(verdict.notes == policies.ignored, "the verdict's notes are not what the browser ignores", verdict.text());
  const auto again = nudge::registration::judgePolicies(policies, host);
  check(again.permission == verdict.permission && again.text() == verdict.text() && again.notes == verdict.notes,
        "the verdict differs when asked again", verdict.text());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view document(reinterpret_cast<const char*>(data), size);

  NativeMessagingPolicies once;
  nudge::fuzz::checkHeapBound(
      nudge::fuzz::heapPeakDuring([&] { nudge::registration::takePolicyDocument(once, document, source); }), size,
      "the policy reader's heap use outgrows its input");
  for (const std::string& line : once.ignored)
    check(line.find(source) != std::string::npos, "what the browser ignores does not name its file", line);

  NativeMessagingPolicies again;
  nudge::registration::takePolicyDocument(again, document, source);
  check(same(once, again) && once.ignored == again.ignored, "the policy reader answers otherwise when asked again");

  // Taken twice: the same policies, and no other lines of what is ignored
  // (a file skipped whole is said twice).
  nudge::registration::takePolicyDocument(again, document, source);
  check(same(once, again), "taking a file twice leaves other policies than taking it once");
  const auto lines = [](std::vector<std::string> ignored) {
    std::ranges::sort(ignored);
    const auto [first, last] = std::ranges::unique(ignored);
    ignored.erase(first, last);
    return ignored;
  };
  check(lines(once.ignored) == lines(again.ignored), "taking a file twice ignores other things than taking it once");

  checkVerdict(once, ourHost);
  std::vector<std::string> names;
  for (const auto* list : {&once.blocklist, &once.allowlist})
    if (*list)
      for (const std::string& name : (*list)->value)
        if (names.size() < listedNamesTried) names.push_back(name);
  for (const std::string& name : names) checkVerdict(once, name);
  return 0;
}
