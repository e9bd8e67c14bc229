/*
 * Carries out install, uninstall and check for the browsers that the options choose. Each starts
 * with targets, which finds a location for every browser and marks those that share an earlier
 * one's, so that a shared location is handled once. install plans all locations, then writes them
 * under one journal that is committed at the end. uninstall and check take the targets one by one,
 * go on after a problem and report as they go. Refusals are written to the error output, and the
 * return value is the exit status.
 */
#include "registration/commands.hpp"

#include <algorithm>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "framing/frame.hpp"
#include "registration/json.hpp"
#include "registration/manifest.hpp"
#include "registration/policy.hpp"
#include "registration/process.hpp"
#include "registration/registered.hpp"

namespace nudge::registration {

namespace {

// When sharedWith is set, the commands print that and skip the target, because the earlier
// browser's turn already covers the location.
struct Target {
  Browser browser;
  Location location;
  std::optional<Browser> sharedWith;  // a browser before it in the list with the same location
};

// The newline is part of the result, so lines can be joined into one report and callers add none
// of their own.
std::string line(Browser browser, std::string_view text) {
  return std::string(browserName(browser)) + ": " + std::string(text) + "\n";
}

// A refusal, and the exit status that goes with it.
struct Refusal {
  std::string why;
  // Applies where only the reason is given, as in Refusal{location.error()}.
  int status = statusFailed;
};

// The location of every chosen browser, or the first reason there is none.
std::expected<std::vector<Target>, Refusal> targets(const Options& options, const Context& context) {
  // Stays empty without --user-data-dir and is passed to locate like that.
  std::optional<std::filesystem::path> userDataDir;
  if (options.userDataDir) {
    auto absolute = absolutePath(pathFromUtf8(*options.userDataDir));
    if (!absolute)
      return std::unexpected(Refusal{absolute.error() + ": give --user-data-dir as a full path", statusRefused});
    userDataDir = *absolute;
  }
  std::vector<Target> found;
  for (Browser browser : options.browsers) {
    auto location = locate(browser, options.name, context.environment, userDataDir);
    if (!location) return std::unexpected(Refusal{location.error()});
    Target target{browser, *location, std::nullopt};
    // Only an entry that shares with nobody can be named, so a group points at its first member:
    // with A, B and C at one location, C names A and not B.
    for (const Target& earlier : found)
      if (earlier.location == target.location && !earlier.sharedWith) target.sharedWith = earlier.browser;
    found.push_back(std::move(target));
  }
  return found;
}

// Needs a target whose sharedWith is set; it is dereferenced without a test.
std::string sharing(const Target& target) {
  return "uses the same registration as " + std::string(browserName(*target.sharedWith));
}

// Hands the status back so that a command can write its message and return in one statement.
int refuse(Output& output, std::string_view why, int status = statusFailed) {
  output.err("nudge-register: " + std::string(why) + "\n");
  return status;
}

int refuse(Output& output, const Refusal& refusal) { return refuse(output, refusal.why, refusal.status); }

// The host program's absolute path in UTF-8, or why there is none.
std::expected<std::string, Refusal> hostPath(const Options& options, const Context& context) {
  // Without --host, the host is expected in the same folder as context.program.
  std::filesystem::path host = context.program.parent_path() / hostProgramFile;
  if (options.host) {
    auto absolute = absolutePath(pathFromUtf8(*options.host));
    if (!absolute) return std::unexpected(Refusal{absolute.error() + ": give --host as a full path", statusRefused});
    host = *absolute;
  }
  // plan compares this path with that of an existing registration, so both sides are normalised:
  // /opt/a/../b/host becomes /opt/b/host and counts as the same host.
  host = host.lexically_normal();
  // The text goes into the manifest and is turned back into a path later, so it has to stand for
  // exactly this file; utf8 serves for the messages.
  auto text = exactUtf8(host);
  if (!text)
    return std::unexpected(Refusal{"the host's path " + utf8(host) +
                                       " is not Unicode text, which a manifest must hold: move the host to a folder "
                                       "whose name is Unicode text",
                                   statusRefused});
  // With an error code the test does not throw: a path that cannot be examined gives false and is
  // reported as not existing.
  std::error_code code;
  if (!std::filesystem::is_regular_file(host, code))
    return std::unexpected(Refusal{"the host program " + utf8(host) + " does not exist" +
                                   (options.host ? "" : " (nudge-host is looked for beside nudge-register)") +
                                   ": give its path with --host PATH"});
  return std::move(*text);
}

}  // namespace

namespace {

// The result is a view of the lists in options, so options must outlive it.
std::span<const std::string> extensionsFor(const Options& options, Browser browser) {
  return isChromiumFamily(browser) ? options.chromeExtensions : options.firefoxExtensions;
}

const std::string takeOver = "pick another --name for this host, or add --replace to take the registration over";

// What install writes at one location, decided before anything is written.
struct Plan {
  std::vector<std::string> extensions;  // all that the manifest will allow
  std::string note;                     // appended to the line that says what was written
};

// The extensions to write at target: those given, plus those that a
// registration of the same name and host already allows. A registration of
// another host, or one that nudge-register did not write, is refused unless
// options.replace says to take it over.
std::expected<Plan, Refusal> plan(const Target& target, const Options& options, const std::string& hostText) {
  const Location& location = target.location;
  const std::span<const std::string> given = extensionsFor(options, target.browser);
  // The given ids alone, for the cases where no earlier list is kept: a takeover, a replacement,
  // or no manifest yet.
  const std::vector<std::string> only(given.begin(), given.end());
  // What the browser is pointed at is tested before the file at location.manifest is read, so a
  // registration that names some other manifest is refused even if our own file is absent or in
  // order.
  auto named = registeredManifest(location);
  if (!named) return std::unexpected(Refusal{named.error()});
  if (*named && **named != location.manifest) {
    // Another installer's registration, for example a Windows Installer package's.
    if (options.replace)
      return Plan{only, " (it takes over " + whereBrowserLooks(location) + " from " + utf8(**named) + ")"};
    return std::unexpected(Refusal{whereBrowserLooks(location) + " names " + utf8(**named) +
                                       ", which another installer registered: leave it to that installer, " + takeOver,
                                   statusRefused});
  }
  // Two levels to test: no value means that reading failed, which is refused without --replace,
  // while a value that is itself empty means that there is no file and nothing to merge.
  auto before = readFile(location.manifest);
  if (!before) {
    if (options.replace) return Plan{only, " (it replaces a manifest that could not be read)"};
    return std::unexpected(Refusal{before.error() + ": " + takeOver, statusRefused});
  }
  if (!*before) return Plan{only, ""};
  // A manifest that readRegistered does not accept yields no list of ids to keep, so it is either
  // replaced outright or left alone, never merged.
  auto registered = readRegistered(target.browser, **before);
  if (!registered) {
    if (options.replace) return Plan{only, " (it replaces a manifest that " + registered.error() + ")"};
    return std::unexpected(
        Refusal{utf8(location.manifest) + " " + registered.error() + ": " + takeOver, statusRefused});
  }
  // hostText was normalised by hostPath, so the stored path is normalised before the comparison
  // too; otherwise another spelling of the same path would be refused as another host.
  const std::filesystem::path existingHost = hostProgram(location.manifest, pathFromUtf8(registered->hostPath));
  if (existingHost.lexically_normal() != pathFromUtf8(hostText)) {
    if (options.replace)
      return Plan{only, " (it takes the registration over from " + registered->hostPath + ", for " +
                            listed(registered->extensions) + ")"};
    return std::unexpected(Refusal{"the registration " + options.name + " at " + utf8(location.manifest) +
                                       " leads to " + registered->hostPath + ", for " + listed(registered->extensions) +
                                       ", not to " + hostText + ": " + takeOver + " (those extensions then lose it)",
                                   statusRefused});
  }
  // The host is the same from here on, and --replace decides only about the ids: with a registered
  // and b given, it leaves b alone, and without it both a and b are allowed.
  if (options.replace) return Plan{only, ""};
  return Plan{withAdded(std::move(registered->extensions), given), ""};
}

}  // namespace

int install(const Options& options, const Context& context, Output& output) {
  auto chosen = targets(options, context);
  if (!chosen) return refuse(output, chosen.error());

  const auto host = hostPath(options, context);
  if (!host) return refuse(output, host.error());
  const std::string& hostText = *host;

  // Every location is planned before any is written, so that a refusal at
  // one leaves all of them as they were.
  std::vector<std::optional<Plan>> plans;
  // Refusals are collected rather than returned at the first one, so that a single run shows what
  // stands in the way at every location.
  std::string refused;
  int status = 0;
  for (const Target& target : *chosen) {
    if (target.sharedWith) {
      // The empty entry keeps plans in step with chosen, because the writing loop uses one index
      // for both.
      plans.emplace_back();
      continue;
    }
    auto planned = plan(target, options, hostText);
    if (!planned) {
      refused += "nudge-register: " + line(target.browser, planned.error().why);
      // Where locations are refused with different statuses, the highest is returned.
      status = std::max(status, planned.error().status);
      // No entry is added to plans here, so later ones would no longer match their targets. That
      // does no harm as long as a refusal's status is not 0, since install then returns before
      // plans is indexed.
      continue;
    }
    plans.emplace_back(std::move(*planned));
  }
  if (status != 0) {
    output.err(refused + "nudge-register: nothing was changed\n");
    return status;
  }

  // One journal covers all targets. If the third write fails, the return without a commit concerns
  // the first two as well, and the words "nothing was changed" rest on that.
  Journal journal;
  // Held back until the commit, so that no line claims a write that a failure at a later target
  // takes back.
  std::string report;
  for (std::size_t i = 0; i < chosen->size(); ++i) {
    const Target& target = (*chosen)[i];
    if (target.sharedWith) {
      report += line(target.browser, sharing(target));
      continue;
    }
    // Has a value here: only shared targets got an empty entry, and those were skipped just above.
    const Plan& planned = *plans[i];
    const std::string text = manifestText(target.browser, options.name, hostText, planned.extensions);
    // Folders, file and publishing run in this order, each only if the one before succeeded, so
    // that the browser is not pointed at a manifest that has yet to be written.
    Outcome done = createFolders(target.location.manifest.parent_path(), journal);
    if (done) done = writeFile(target.location.manifest, text, journal);
    if (done) done = publish(target.location, journal);
    if (!done) return refuse(output, done.error() + "; nothing was changed");
    std::string wrote = "wrote " + utf8(target.location.manifest);
    // Without a registry key the manifest's own path is all there is to name.
    if (!target.location.registryKey.empty()) wrote += " and " + whereBrowserLooks(target.location);
    report += line(target.browser, wrote + planned.note + "; it allows " + listed(planned.extensions));
  }
  journal.commit();
  output.out(report);
  return 0;
}

namespace {

// Tells uninstall how to go on: whole means that the registration itself must still be removed,
// and the other two finish the target.
enum class Removal { done, whole, failed };

// Takes the given extensions out of the registration at target; whole when
// none would remain, so that the registration itself goes.
Removal removeExtensions(const Target& target, const Options& options, Output& output) {
  const Location& location = target.location;
  const std::span<const std::string> given = extensionsFor(options, target.browser);
  auto text = readFile(location.manifest);
  if (!text) {
    output.out(line(target.browser, text.error()));
    return Removal::failed;
  }
  if (!*text) return Removal::whole;  // nothing here: the whole removal says so, and clears a stale key
  auto registered = readRegistered(target.browser, **text);
  if (!registered) {
    output.out(line(target.browser, "left " + utf8(location.manifest) + " alone: it " + registered.error() +
                                        "; change it by hand if it is not wanted"));
    return Removal::failed;
  }
  const auto remaining = withRemoved(registered->extensions, given);
  // withRemoved took nothing out, so there is nothing to write. This counts as done, not as a
  // failure, and also covers a browser for whose family no ids were given.
  if (remaining.size() == registered->extensions.size()) {
    output.out(line(target.browser, utf8(location.manifest) + " does not allow " + listed(given) +
                                        "; left it as it is, allowing " + listed(remaining)));
    return Removal::done;
  }
  // A manifest that allows nobody is not written; the caller removes it along with whatever points
  // to it.
  if (remaining.empty()) return Removal::whole;
  Journal journal;
  // The existing host path is written back, so the ids that remain still reach the same program.
  Outcome written = writeFile(location.manifest,
                              manifestText(target.browser, options.name, registered->hostPath, remaining), journal);
  if (!written) {
    output.out(line(target.browser, written.error()));
    return Removal::failed;
  }
  journal.commit();
  // The inner withRemoved gives the difference between before and after, so an id that was asked
  // for but never registered is not reported as removed.
  output.out(line(target.browser, "removed " + listed(withRemoved(registered->extensions, remaining)) + " from " +
                                      utf8(location.manifest) + "; it still allows " + listed(remaining)));
  return Removal::done;
}

}  // namespace

int uninstall(const Options& options, const Context& context, Output& output) {
  auto chosen = targets(options, context);
  if (!chosen) return refuse(output, chosen.error());
  // One id of either family is enough to switch every target to removal by id. An existing
  // manifest of the other family then stays, since no ids are given for it.
  const bool byIds = !options.chromeExtensions.empty() || !options.firefoxExtensions.empty();
  // Set to 1 by a failure and not reset, so a later target that goes well cannot hide it.
  int status = 0;
  for (const Target& target : *chosen) {
    if (target.sharedWith) {
      output.out(line(target.browser, sharing(target)));
      continue;
    }
    if (byIds) {
      const Removal removal = removeExtensions(target, options, output);
      if (removal == Removal::failed) status = 1;
      if (removal != Removal::whole) continue;
    }
    const Location& location = target.location;
    bool removedAny = false;
    // The browser's pointer goes first and the file after it, so that an interruption does not
    // leave a registry key naming a deleted manifest.
    auto withdrawn = withdraw(location);
    if (!withdrawn) {
      output.out(line(target.browser, withdrawn.error()));
      status = 1;
    } else if (*withdrawn == Withdrawal::removed) {
      output.out(line(target.browser, "removed " + whereBrowserLooks(location)));
      removedAny = true;
    } else if (*withdrawn == Withdrawal::foreign) {
      // Another installer's registration, for example a Windows Installer package's.
      auto named = registeredManifest(location);
      // Serves the message alone; a failed or empty lookup falls back to general words and does
      // not change the outcome.
      const std::string foreign = named && *named ? utf8(**named) : "a manifest";
      output.out(line(target.browser, "left " + whereBrowserLooks(location) + " alone: it names " + foreign +
                                          ", which nudge-register did not write; remove it with the program that "
                                          "installed it"));
      status = 1;
    }
    // Read afresh and judged apart from the withdrawal, because a file can lie here without being
    // registered. One that writtenByUs does not accept is left in place and makes the status 1.
    auto manifest = readFile(location.manifest);
    if (!manifest) {
      output.out(line(target.browser, manifest.error()));
      status = 1;
    } else if (*manifest) {
      if (!writtenByUs(**manifest)) {
        output.out(line(target.browser, "left " + utf8(location.manifest) +
                                            " alone: nudge-register did not write it; delete it by hand if it "
                                            "is not wanted"));
        status = 1;
      } else if (Outcome removed = removeFile(location.manifest); !removed) {
        output.out(line(target.browser, removed.error()));
        status = 1;
      } else {
        output.out(line(target.browser, "removed " + utf8(location.manifest)));
        removedAny = true;
      }
    }
    removeEmptyFolders(location.manifest.parent_path(), location.keep);
    if (!removedAny && status == 0)
      output.out(line(target.browser, "nothing to remove at " + whereBrowserLooks(location)));
  }
  return status;
}

namespace {

// The arguments the browser starts a host with, for the first extension
// the manifest allows.
std::vector<std::string> browserArguments(Browser browser, const std::filesystem::path& manifest,
                                          const std::vector<std::string>& allowed) {
  // The order matters to the host: the Chromium family passes the extension first, Firefox the
  // manifest's path and then the add-on. With no extension allowed, that argument is left out, as
  // front() of an empty vector is undefined.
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
  // The host is really started here, and pingTimeout limits the wait for one that does not answer.
  auto answer = exchangeFrame(host, arguments, ping, pingTimeout);
  if (!answer)
    return "the host does not answer a ping: " + answer.error() + "; check that " + utf8(host) + " is nudge-host";
  auto parsed = parseJson(*answer);
  // An answer that is not JSON, is not an object or has no such member ends as null, so the test
  // below needs no case for each.
  const JsonValue* protocol = parsed && parsed->kind == JsonValue::Kind::object ? parsed->member("protocol") : nullptr;
  const std::string expected = "protocol " + std::to_string(protocolVersion);
  // The kind is tested before the number, so a version sent as a string is a problem even if its
  // digits match.
  if (!protocol || protocol->kind != JsonValue::Kind::number || protocol->number != protocolVersion)
    return "the host answered a ping with " + *answer + " instead of " + expected +
           ": register a nudge-host that speaks " + expected;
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
    // Without a host path there is no program to look for or to ping, so only the problems from
    // the review are shown.
    if (!review.hostPath.empty()) {
      std::string allowedText;
      for (const std::string& allowed : review.allowed) allowedText += (allowedText.empty() ? "" : ", ") + allowed;
      const std::filesystem::path host = hostProgram(manifestPath, pathFromUtf8(review.hostPath));
      // Both forms are shown when hostProgram changed the path, so the reader can match the text
      // in the manifest with the file that is tested.
      const std::string hostText =
          host == pathFromUtf8(review.hostPath) ? review.hostPath : review.hostPath + " (" + utf8(host) + ")";
      output.out("  host " + hostText + ", for " + (allowedText.empty() ? "no extension" : allowedText) + "\n");
      // The tests go from the path's form to the file and then to the ping, which starts the
      // program. The first that fails ends the chain, so one cause is not reported several times.
      std::error_code code;
      if (!host.is_absolute()) {
        // already a problem of the manifest
      } else if (!std::filesystem::is_regular_file(host, code)) {
        problems.push_back("the host program " + hostText +
                           " does not exist: run nudge-register install --host with its path");
      } else if (auto problem = pingProblem(host, browserArguments(browser, manifestPath, review.allowed))) {
        problems.push_back(*problem);
      }
    }
  }
  // The given problems count like the others: a host that a policy refuses does not work, even if
  // it answers the ping.
  problems.insert(problems.begin(), given.begin(), given.end());
  for (const std::string& problem : problems) output.out("  problem: " + problem + "\n");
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

// Meant for the case where both manifests exist and the per-user one is in use; check adds it only
// then.
std::string precedence(Browser browser) {
  const std::string name(browserName(browser));
  if (perUserShadows(browser)) return "it is not read: " + name + " reads only the per-user manifest while that exists";
  return name +
         " reads it for the add-ons that the per-user manifest does not allow, and for every add-on when "
         "that one is not valid";
}

// What the browser's policies make of the host, or why that cannot be told.
PolicyVerdict policyVerdict(Browser browser, const Options& options, const Context& context) {
  // For other browsers no policy is read, and a default verdict is returned.
  if (!isChromiumFamily(browser)) return {};
  // Policies that cannot be read give an unknown verdict, which check hands on as a problem, so
  // doubt is not reported as working.
  auto policies = readPolicies(browser, context.policyRoot);
  if (!policies)
    return {Permission::unknown, "cannot tell whether its policies allow the host: " + policies.error(),
            "fix the policy, or ask the administrator to"};
  return judgePolicies(*policies, options.name);
}

}  // namespace

int check(const Options& options, const Context& context, Output& output) {
  auto chosen = targets(options, context);
  if (!chosen) return refuse(output, chosen.error());
  // found rises once per target, even with two manifests, while unsound can rise for each of them.
  // The two need not agree, as the result asks only whether found is above 0 and unsound is 0.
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
      // A failed lookup counts as found too, so that the closing line does not claim that there is
      // no registration.
      ++found, ++unsound;
      continue;
    }
    const auto systemWide = machineManifest(browser, options.name);
    if (!*registered && !systemWide) {
      // Used in the message only, to name the second place that was looked in, if the browser has
      // one.
      const auto system = systemManifest(browser, options.name);
      output.out(line(browser, "not registered: nothing at " + whereBrowserLooks(location) +
                                   (system ? " or " + utf8(*system) : "")));
      // Neither counter moves, so a browser without a registration does not spoil the result: one
      // sound browser and one unregistered one still give 0.
      continue;
    }
    ++found;
    const PolicyVerdict verdict = policyVerdict(browser, options, context);
    // Filled before any manifest is reviewed, because a refusal by policy holds for the per-user
    // and the system-wide one alike.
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
      // An unread per-user manifest is only a remark while a system-wide one can take its place.
      // Without one the browser has no manifest that it will read, which is a problem.
      if (!perUserRead && systemWide) {
        output.out("  not read: " + verdict.reason + "\n");
      } else if (!perUserRead) {
        output.out("  problem: " + verdict.text() + "\n");
        ++unsound;
      } else if (!reviewFound(browser, options, manifestPath, output, refusal)) {
        ++unsound;
      }
    }
    if (systemWide) {
      // Decides whether the system-wide manifest is reviewed too. If the per-user one is read, a
      // Chromium browser never gets to the second, so it is only mentioned, while Firefox on Linux
      // may use both and both are reviewed. If it is absent or switched off by policy, the
      // system-wide one is reviewed for every browser.
      const bool readFirst = *registered && perUserRead;
      output.out(line(browser, std::string(*registered ? "also found " : "found ") + utf8(*systemWide) +
                                   " (system-wide)" + (readFirst ? ": " + precedence(browser) : "")));
      // A manifest that is never read has nothing to check.
      if ((!readFirst || !perUserShadows(browser)) && !reviewFound(browser, options, *systemWide, output, refusal))
        ++unsound;
    }
  }
  if (found == 0)
    output.out("nudge-register: no registration of " + options.name + " found; run nudge-register install\n");
  // Finding nothing gives 1, just as a problem does, so a script can take 0 to mean that at least
  // one registration exists and no problem was counted.
  return found > 0 && unsound == 0 ? 0 : 1;
}

}  // namespace nudge::registration
