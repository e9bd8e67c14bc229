// uninstall: a registration, or some extensions' part of it.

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

namespace nudge::registration {

namespace {

// What is left for uninstall to do: done and failed end the work on a target, while whole sends it
// on to remove the registration itself.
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
  // An equal count means that none of the given ids was registered, so the file is not rewritten
  // and the exit status stays as it is. A browser whose family was given no ids ends here too.
  if (remaining.size() == registered->extensions.size()) {
    output.out(line(target.browser, utf8(location.manifest) + " does not allow " + listed(given) +
                                        "; left it as it is, allowing " + listed(remaining)));
    return Removal::done;
  }
  if (remaining.empty()) return Removal::whole;
  Journal journal;
  // The host path is carried over from the manifest that was read, so taking ids out does not
  // change which program the browser starts.
  Outcome written = writeFile(location.manifest,
                              manifestText(target.browser, options.name, registered->hostPath, remaining), journal);
  if (!written) {
    output.out(line(target.browser, written.error()));
    return Removal::failed;
  }
  journal.commit();
  // Taking what remains from what was registered names the ids really removed, not those asked
  // for: with a and b registered and b and c given, the line says b.
  output.out(line(target.browser, "removed " + listed(withRemoved(registered->extensions, remaining)) + " from " +
                                      utf8(location.manifest) + "; it still allows " + listed(remaining)));
  return Removal::done;
}

}  // namespace

int uninstall(const Options& options, const Context& context, Output& output) {
  auto chosen = targets(options, context);
  if (!chosen) return refuse(output, chosen.error());
  // Ids of either family turn the whole run into a removal by id. With Chromium ids alone, an
  // existing Firefox manifest is therefore kept instead of being removed whole.
  const bool byIds = !options.chromeExtensions.empty() || !options.firefoxExtensions.empty();
  // A failure at one target sets this to 1 and the loop goes on, so one bad location does not keep
  // the others from being removed.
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
    // This comes before the manifest is deleted, so that where a registry key names the file, a
    // stop in between leaves an unread file rather than a key to a missing one.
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
      // Looked up for the message only: if the lookup fails or finds nothing, general words stand
      // in, and the target counts as failed all the same.
      const std::string foreign = named && *named ? utf8(**named) : "a manifest";
      output.out(line(target.browser, "left " + whereBrowserLooks(location) + " alone: it names " + foreign +
                                          ", which nudge-register did not write; remove it with the program that "
                                          "installed it"));
      status = 1;
    }
    // The file is judged by its own content, whatever withdraw found: it is deleted only when
    // writtenByUs accepts it, and a file that is absent is no failure.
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

}  // namespace nudge::registration
