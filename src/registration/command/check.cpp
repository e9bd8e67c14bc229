// check: what each browser would find, in its order, whether it works, and
// why not.

#include "registration/command/commands.hpp"

#include <algorithm>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "framing/frame.hpp"
#include "registration/browsers/policy.hpp"
#include "registration/browsers/sandboxes.hpp"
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
// ping; true when it works. works: how a working one is announced.
bool reviewFound(Browser browser, const Options& options, const std::filesystem::path& manifestPath, Output& output,
                 const std::vector<std::string>& given, std::string_view works) {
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
    output.out("  " + std::string(works) + ": the host answers a ping with protocol " +
               std::to_string(protocolVersion) + "\n");
  return problems.empty();
}

// The first manifest found is the one read (tested with the browsers
// themselves), valid or not, by the Chromium family everywhere
// (launch_context_posix.cc, launch_context_win.cc) and by Firefox on Windows
// (NativeManifests.sys.mjs, _winLookup); Firefox on Linux skips one that does
// not allow the add-on or is not valid and reads the next (_tryPaths).
bool firstFoundWins(Browser browser) { return isChromiumFamily(browser) || thisPlatform == Platform::windows; }

// Why a manifest found after another is not read.
std::string notRead(Browser browser, const Candidate& first, const Candidate& later) {
  const std::string name(browserName(browser));
  if (first.perUser && !later.perUser)
    return "it is not read: " + name + " reads only the per-user manifest while that exists";
  return "it is not read: " + name + " reads only the first it finds, " + first.where;
}

// When a manifest found after others is read.
std::string readAfter(Browser browser, std::span<const Candidate* const> earlier, const Candidate& later) {
  const std::string name(browserName(browser));
  if (earlier.size() == 1 && earlier.front()->perUser && !later.perUser)
    return name +
           " reads it for the add-ons that the per-user manifest does not allow, and for every add-on when that one "
           "is not valid";
  return name +
         " reads it for the add-ons that the manifests before it do not allow, and for every add-on when those are "
         "not valid";
}

// The builds that read a place of one libdir (HAVE_USR_LIB64_DIR,
// toolkit/xre/moz.build).
std::string readBy(Browser browser, LibDir libDir) {
  const std::string name(browserName(browser));
  if (libDir == LibDir::lib64)
    return ", read by " + name +
           " builds whose libdir holds lib64 (as the RPM distributions' Firefox: Fedora's, openSUSE's, RHEL's)";
  if (libDir == LibDir::lib)
    return ", read by " + name + " builds whose libdir has no lib64 (as Mozilla's, Debian's and Arch's Firefox)";
  return "";
}

// Two places read by builds of the same kind (a build reads one system
// folder of each pair /usr/lib/..., /usr/lib64/...).
bool sameBuilds(const Candidate& a, const Candidate& b) {
  return a.libDir == LibDir::any || b.libDir == LibDir::any || a.libDir == b.libDir;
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

// What one browser was found to read, to tell a browser that reads the
// same as one before it.
struct Looked {
  Browser browser;
  std::vector<std::string> places;  // where, and what is there
  std::vector<std::string> sandboxes;
};

bool samePolicies(Browser a, Browser b) {
  return facts(a).policyFolder == facts(b).policyFolder && facts(a).policyKey == facts(b).policyKey;
}

}  // namespace

int check(const Options& options, const Context& context, Output& output) {
  // The same refusals as install's, before anything is printed.
  auto chosen = targets(options, context);
  if (!chosen) return refuse(output, chosen.error());
  const auto userDataDir = chosenUserDataDir(options);
  if (!userDataDir) return refuse(output, userDataDir.error());
  int found = 0, unsound = 0;
  std::vector<Looked> looked;
  for (Browser browser : options.browsers) {
    auto candidates = lookups(browser, options.name, context.environment, *userDataDir);
    if (!candidates) {
      output.out(line(browser, candidates.error()));
      ++found, ++unsound;
      continue;
    }
    const std::vector<SandboxedInstall> sandboxes = thisPlatform == Platform::linux
                                                        ? sandboxedInstalls(browser, context.environment)
                                                        : std::vector<SandboxedInstall>{};
    Looked seen{browser, {}, {}};
    for (const Candidate& candidate : *candidates)
      seen.places.push_back(candidate.where + "\n" + (candidate.manifest ? utf8(*candidate.manifest) : ""));
    for (const SandboxedInstall& sandbox : sandboxes) seen.sandboxes.push_back(sandbox.where);
    const auto same = std::ranges::find_if(looked, [&](const Looked& earlier) {
      return earlier.places == seen.places && earlier.sandboxes == seen.sandboxes &&
             samePolicies(earlier.browser, browser);
    });
    if (same != looked.end()) {
      output.out(line(browser, "reads the same places as " + std::string(browserName(same->browser)) +
                                   ", with the same policies: see its lines"));
      continue;
    }
    looked.push_back(std::move(seen));

    std::vector<const Candidate*> present;
    for (const Candidate& candidate : *candidates)
      if (candidate.manifest) present.push_back(&candidate);
    const bool blocked = std::ranges::any_of(sandboxes, [](const SandboxedInstall& s) { return !s.startsHost; });
    const std::string_view works = blocked ? "works outside its sandbox" : "works";
    if (present.empty()) {
      std::string places;
      for (std::size_t i = 0; i < candidates->size(); ++i)
        places += (i == 0 ? "" : i + 1 == candidates->size() ? " or " : ", ") + (*candidates)[i].where;
      output.out(line(browser, "not registered: nothing at " + places));
    } else {
      ++found;
    }
    const PolicyVerdict verdict = policyVerdict(browser, options, context);
    std::vector<std::string> refusal;
    if (verdict.permission == Permission::refused || verdict.permission == Permission::unknown)
      refusal.push_back(verdict.text());
    // With per-user hosts off, the browser reads the system-wide manifest
    // only, even while a per-user one exists.
    const bool perUserRead = verdict.permission != Permission::systemOnly;
    const bool systemFound = std::ranges::any_of(present, [](const Candidate* c) { return !c->perUser; });
    std::vector<const Candidate*> read;  // the manifests found that the browser reads, in its order
    for (const Candidate* candidate : present) {
      const std::string manifestText = utf8(*candidate->manifest);
      std::string header = (read.empty() ? "found " : "also found ") + candidate->where;
      if (candidate->where != manifestText) header += " -> " + manifestText;
      if (!candidate->perUser) header += " (system-wide)" + readBy(browser, candidate->libDir);
      if (candidate->perUser && !perUserRead) {
        output.out(line(browser, header));
        if (systemFound) {
          output.out(shownLine("  not read: " + verdict.reason));
        } else {
          output.out(shownLine("  problem: " + verdict.text()));
          ++unsound;
        }
        continue;
      }
      std::vector<const Candidate*> earlier;
      for (const Candidate* before : read)
        if (sameBuilds(*before, *candidate)) earlier.push_back(before);
      if (!earlier.empty() && firstFoundWins(browser)) {
        // A manifest that is never read has nothing to check.
        output.out(line(browser, header + ": " + notRead(browser, *earlier.front(), *candidate)));
        continue;
      }
      output.out(line(browser, earlier.empty() ? header : header + ": " + readAfter(browser, earlier, *candidate)));
      read.push_back(candidate);
      if (!candidate->verified)
        output.out(shownLine("  unverified: no source read settles that " + std::string(browserName(browser)) +
                             " reads this place"));
      std::vector<std::string> given = refusal;
      // launch_context_win.cc: "Path to native messaging host manifest must be absolute."
      if (!candidate->manifest->is_absolute())
        given.insert(given.begin(), candidate->where + " names " + manifestText +
                                        ", a relative path, which the browser refuses: run nudge-register install "
                                        "again");
      if (!reviewFound(browser, options, *candidate->manifest, output, given, works)) ++unsound;
    }
    for (const std::string& note : verdict.notes) output.out(shownLine("  note: " + note));
    for (const SandboxedInstall& sandbox : sandboxes) output.out(line(browser, sandbox.advice));
  }
  if (found == 0)
    output.out(shownLine("nudge-register: no registration of " + options.name + " found; run nudge-register install"));
  return found > 0 && unsound == 0 ? 0 : 1;
}

}  // namespace nudge::registration
