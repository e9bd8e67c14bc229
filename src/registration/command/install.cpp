// install: the manifests (and on Windows the keys) of the chosen browsers,
// written all or none.

#include "registration/command/commands.hpp"

#include <algorithm>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "registration/command/targets.hpp"
#include "registration/manifest/manifest.hpp"
#include "registration/manifest/registered.hpp"
#include "registration/system/files.hpp"
#include "registration/system/paths.hpp"
#include "registration/system/process.hpp"

namespace nudge::registration {

namespace {

// The host program's absolute path in UTF-8, or why there is none.
std::expected<std::string, Refusal> hostPath(const Options& options, const Context& context) {
  std::filesystem::path host = context.program.parent_path() / hostProgramFile;
  if (options.host) {
    auto absolute = absolutePath(pathFromUtf8(*options.host));
    if (!absolute) return std::unexpected(Refusal{absolute.error() + ": give --host as a full path", statusRefused});
    host = *absolute;
  }
  host = host.lexically_normal();
  auto text = exactUtf8(host);
  if (!text)
    return std::unexpected(Refusal{"the host's path " + utf8(host) +
                                       " is not Unicode text, which a manifest must hold: move the host to a folder "
                                       "whose name is Unicode text",
                                   statusRefused});
  std::error_code code;
  if (!std::filesystem::is_regular_file(host, code))
    return std::unexpected(Refusal{"the host program " + utf8(host) + " does not exist" +
                                   (options.host ? "" : " (nudge-host is looked for beside nudge-register)") +
                                   ": give its path with --host PATH"});
  return std::move(*text);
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
  const std::vector<std::string> only(given.begin(), given.end());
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
  auto before = readFile(location.manifest);
  if (!before) {
    if (options.replace) return Plan{only, " (it replaces a manifest that could not be read)"};
    return std::unexpected(Refusal{before.error() + ": " + takeOver, statusRefused});
  }
  if (!*before) return Plan{only, ""};
  auto registered = readRegistered(target.browser, **before);
  if (!registered) {
    if (options.replace) return Plan{only, " (it replaces a manifest that " + registered.error() + ")"};
    return std::unexpected(
        Refusal{utf8(location.manifest) + " " + registered.error() + ": " + takeOver, statusRefused});
  }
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
  std::string refused;
  int status = 0;
  for (const Target& target : *chosen) {
    if (target.sharedWith) {
      plans.emplace_back();
      continue;
    }
    auto planned = plan(target, options, hostText);
    if (!planned) {
      refused += "nudge-register: " + line(target.browser, planned.error().why);
      status = std::max(status, planned.error().status);
      continue;
    }
    plans.emplace_back(std::move(*planned));
  }
  if (status != 0) {
    output.err(refused + "nudge-register: nothing was changed\n");
    return status;
  }

  Journal journal;
  std::string report;
  for (std::size_t i = 0; i < chosen->size(); ++i) {
    const Target& target = (*chosen)[i];
    if (target.sharedWith) {
      report += line(target.browser, sharing(target));
      continue;
    }
    const Plan& planned = *plans[i];
    const std::string text = manifestText(target.browser, options.name, hostText, planned.extensions);
    Outcome done = createFolders(target.location.manifest.parent_path(), journal);
    if (done) done = writeFile(target.location.manifest, text, journal);
    if (done) done = publish(target.location, journal);
    if (!done) return refuse(output, done.error() + "; nothing was changed");
    std::string wrote = "wrote " + utf8(target.location.manifest);
    if (!target.location.registryKey.empty()) wrote += " and " + whereBrowserLooks(target.location);
    report += line(target.browser, wrote + planned.note + "; it allows " + listed(planned.extensions));
  }
  journal.commit();
  output.out(report);
  return 0;
}

}  // namespace nudge::registration
