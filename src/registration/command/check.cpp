// check: what each browser would find, whether it works, and why not.

#include "registration/command/commands.hpp"

#include <algorithm>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "framing/frame.hpp"
#include "registration/browsers/policy.hpp"
#include "registration/command/shown-text.hpp"
#include "registration/command/targets.hpp"
#include "registration/manifest/json.hpp"
#include "registration/manifest/manifest.hpp"
#include "registration/manifest/registered.hpp"
#include "registration/system/files.hpp"
#include "registration/system/paths.hpp"
#include "registration/system/platform-files.hpp"
#include "registration/system/process.hpp"

namespace nudge::registration {

namespace {

// The arguments the browser starts a host with, for the first extension
// the manifest allows.
std::vector<std::string> browserArguments(Browser browser, const std::filesystem::path& manifest,
                                          const std::vector<std::string>& allowed) {
  std::vector<std::string> arguments;
  if (isChromiumFamily(browser)) {
    if (!allowed.empty()) arguments.push_back(allowed.front());
  } else {
    arguments.push_back(utf8(manifest));
    if (!allowed.empty()) arguments.push_back(allowed.front());
  }
  return arguments;
}

// Nothing when the host answers a ping with this protocol version; else the problem.
std::optional<std::string> pingProblem(const std::filesystem::path& host, std::span<const std::string> arguments) {
  constexpr std::string_view ping = R"({"id":"nudge-register","type":"ping"})";
  auto answer = exchangeFrame(host, arguments, ping, pingTimeout);
  if (!answer)
    return "the host does not answer a ping: " + answer.error() + "; check that " + utf8(host) + " is nudge-host";
  auto parsed = parseJson(*answer);
  const JsonValue* protocol = parsed && parsed->kind == JsonValue::Kind::object ? parsed->member("protocol") : nullptr;
  const std::string expected = "protocol " + std::to_string(protocolVersion);
  if (!protocol || protocol->kind != JsonValue::Kind::number || protocol->number != protocolVersion)
    return "the host answered a ping with " + *answer + " instead of " + expected +
           ": register a nudge-host that speaks " + expected;
  return std::nullopt;
}

// Nothing when check may start host, named by the manifest at manifest;
// else why not. A program another user could have changed (the file, the
// manifest that names it, a folder or link on the way to either) would run
// with the rights of whoever runs check, root's too: it is not started.
std::optional<std::string> startRefusal(const std::filesystem::path& manifest, const std::filesystem::path& host) {
  for (const std::filesystem::path& path : {manifest, host}) {
    if (Outcome trusted = trustedPath(path); !trusted)
      return "cannot tell whether the host answers: check starts no program that another user could have "
             "changed, and " +
             trusted.error() + "; run nudge-register check as the user the registration belongs to";
  }
  return std::nullopt;
}

// Prints what the browser would make of the manifest at path, each problem
// (first those given, which no manifest mends) and the host's answer to a
// ping; true when it works.
bool reviewFound(Browser browser, const Options& options, const std::filesystem::path& manifestPath, Output& output,
                 const std::vector<std::string>& given = {}) {
  std::vector<std::string> problems;
  auto text = readFile(manifestPath);
  if (!text || !*text) {
    problems.push_back(text ? "the registry names " + utf8(manifestPath) +
                                  ", which does not exist; run nudge-register install again"
                            : text.error());
  } else {
    ManifestReview review = reviewManifest(browser, options.name, **text);
    problems = std::move(review.problems);
    if (!review.hostPath.empty()) {
      std::string allowedText;
      for (const std::string& allowed : review.allowed) allowedText += (allowedText.empty() ? "" : ", ") + allowed;
      const std::filesystem::path host = hostProgram(manifestPath, pathFromUtf8(review.hostPath));
      const std::string hostText =
          host == pathFromUtf8(review.hostPath) ? review.hostPath : review.hostPath + " (" + utf8(host) + ")";
      output.out(shownLine("  host " + hostText + ", for " + (allowedText.empty() ? "no extension" : allowedText)));
      std::error_code code;
      if (!host.is_absolute()) {
        // already a problem of the manifest
      } else if (!std::filesystem::is_regular_file(host, code)) {
        problems.push_back("the host program " + hostText +
                           " does not exist: run nudge-register install --host with its path");
      } else if (auto refusal = startRefusal(manifestPath, host)) {
        problems.push_back(*refusal);
      } else if (auto problem = pingProblem(host, browserArguments(browser, manifestPath, review.allowed))) {
        problems.push_back(*problem);
      }
    }
  }
  problems.insert(problems.begin(), given.begin(), given.end());
  for (const std::string& problem : problems) output.out(shownLine("  problem: " + problem));
  if (problems.empty())
    output.out("  works: the host answers a ping with protocol " + std::to_string(protocolVersion) + "\n");
  return problems.empty();
}

// Which of the two manifests the browser reads when both exist (tested with
// the browsers themselves): the Chromium family reads the per-user one
// whenever it exists; Firefox on Linux skips it for an add-on it does not
// allow, and for every add-on when it is not valid, while on Windows it reads
// the first key it finds, HKEY_CURRENT_USER's first (NativeManifests.sys.mjs).
bool perUserShadows(Browser browser) { return isChromiumFamily(browser) || thisPlatform == Platform::windows; }

std::string precedence(Browser browser) {
  const std::string name(browserName(browser));
  if (perUserShadows(browser)) return "it is not read: " + name + " reads only the per-user manifest while that exists";
  return name +
         " reads it for the add-ons that the per-user manifest does not allow, and for every add-on when "
         "that one is not valid";
}

// What the browser's policies make of the host, or why that cannot be told.
PolicyVerdict policyVerdict(Browser browser, const Options& options, const Context& context) {
  if (!isChromiumFamily(browser)) return {};
  auto policies = readPolicies(browser, context.policyRoot);
  if (!policies)
    return {Permission::unknown,
            "cannot tell whether its policies allow the host: " + policies.error(),
            "fix the policy, or ask the administrator to",
            {}};
  return judgePolicies(*policies, options.name);
}

}  // namespace

int check(const Options& options, const Context& context, Output& output) {
  auto chosen = targets(options, context);
  if (!chosen) return refuse(output, chosen.error());
  int found = 0, unsound = 0;
  for (const Target& target : *chosen) {
    if (target.sharedWith) {
      output.out(line(target.browser, sharing(target)));
      continue;
    }
    const Browser browser = target.browser;
    const Location& location = target.location;
    auto registered = registeredManifest(location);
    if (!registered) {
      output.out(line(browser, "looks in " + whereBrowserLooks(location) + ": " + registered.error()));
      ++found, ++unsound;
      continue;
    }
    const auto systemWide = machineManifest(browser, options.name);
    if (!*registered && !systemWide) {
      const auto system = systemManifest(browser, options.name);
      output.out(line(browser, "not registered: nothing at " + whereBrowserLooks(location) +
                                   (system ? " or " + utf8(*system) : "")));
      continue;
    }
    ++found;
    const PolicyVerdict verdict = policyVerdict(browser, options, context);
    std::vector<std::string> refusal;
    if (verdict.permission == Permission::refused || verdict.permission == Permission::unknown)
      refusal.push_back(verdict.text());
    // With per-user hosts off, the browser reads the system-wide manifest
    // only, even while a per-user one exists.
    const bool perUserRead = verdict.permission != Permission::systemOnly;
    if (*registered) {
      const std::filesystem::path manifestPath = **registered;
      if (location.registryKey.empty())
        output.out(line(browser, "found " + utf8(manifestPath)));
      else
        output.out(line(browser, "found " + whereBrowserLooks(location) + " -> " + utf8(manifestPath)));
      if (!perUserRead && systemWide) {
        output.out(shownLine("  not read: " + verdict.reason));
      } else if (!perUserRead) {
        output.out(shownLine("  problem: " + verdict.text()));
        ++unsound;
      } else if (!reviewFound(browser, options, manifestPath, output, refusal)) {
        ++unsound;
      }
    }
    if (systemWide) {
      const bool readFirst = *registered && perUserRead;
      output.out(line(browser, std::string(*registered ? "also found " : "found ") + utf8(*systemWide) +
                                   " (system-wide)" + (readFirst ? ": " + precedence(browser) : "")));
      // A manifest that is never read has nothing to check.
      if ((!readFirst || !perUserShadows(browser)) && !reviewFound(browser, options, *systemWide, output, refusal))
        ++unsound;
    }
    for (const std::string& note : verdict.notes) output.out(shownLine("  note: " + note));
  }
  if (found == 0)
    output.out(shownLine("nudge-register: no registration of " + options.name + " found; run nudge-register install"));
  return found > 0 && unsound == 0 ? 0 : 1;
}

}  // namespace nudge::registration
