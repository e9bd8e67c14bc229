// Any bytes as a Linux policy file of a Chromium-family browser (JSON with
// comments and trailing commas). The policy reader must give the same
// answer when asked again, keep its heap use linear in the input, and
// taking the same file twice must leave what taking it once leaves (of
// several files the last wins, policy by policy). The verdict on a host
// must follow the browser's rule, worked out here from the policies read,
// for our host's name and for each name the lists hold; a verdict that
// refuses names the file that set the deciding policy.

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
  const auto again = nudge::registration::judgePolicies(policies, host);
  check(again.permission == verdict.permission && again.text() == verdict.text(),
        "the verdict differs when asked again", verdict.text());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view document(reinterpret_cast<const char*>(data), size);

  NativeMessagingPolicies once;
  std::expected<void, std::string> taken;
  nudge::fuzz::checkHeapBound(
      nudge::fuzz::heapPeakDuring([&] { taken = nudge::registration::takePolicyDocument(once, document, source); }),
      size, "the policy reader's heap use outgrows its input");
  if (!taken)
    check(taken.error().find(source) != std::string::npos, "an error that does not name its file", taken.error());

  NativeMessagingPolicies again;
  const auto takenAgain = nudge::registration::takePolicyDocument(again, document, source);
  check(taken.has_value() == takenAgain.has_value() && (taken || taken.error() == takenAgain.error()) &&
            same(once, again),
        "the policy reader answers otherwise when asked again", taken ? "" : taken.error());

  const auto takenTwice = nudge::registration::takePolicyDocument(again, document, source);
  check(takenTwice.has_value() == taken.has_value() && same(once, again),
        "taking a file twice leaves other policies than taking it once");

  checkVerdict(once, ourHost);
  std::vector<std::string> names;
  for (const auto* list : {&once.blocklist, &once.allowlist})
    if (*list)
      for (const std::string& name : (*list)->value)
        if (names.size() < listedNamesTried) names.push_back(name);
  for (const std::string& name : names) checkVerdict(once, name);
  return 0;
}
