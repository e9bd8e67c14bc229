// nudge-register: registers nudge-host with browsers for the current user,
// removes that registration, checks what each browser would find, and
// describes what a package installs.

#include <string_view>

#include "base/standard-streams.hpp"
#include "registration/browsers/layout.hpp"
#include "registration/command/commands.hpp"
#include "registration/command/options.hpp"
#include "registration/command/shown-text.hpp"
#include "registration/id/key.hpp"
#include "registration/system/files.hpp"
#include "registration/system/process.hpp"

int main(int argc, char** argv) {
  using namespace nudge::registration;
  const nudge::StandardStreams streams = nudge::standardStreams();
  // Every line may carry text from a file that someone else wrote.
  Output output{[&](std::string_view text) { static_cast<void>(streams.output.write(shownText(text))); },
                [&](std::string_view text) { static_cast<void>(streams.error.write(shownText(text))); }};

  const auto arguments = commandLineArguments(argc, argv);
  auto options = arguments ? parseArguments(*arguments) : std::unexpected(arguments.error());
  if (!options) {
    output.err(shownLine("nudge-register: " + options.error()));
    return statusRefused;
  }
  switch (options->command) {
    case Command::version:
      output.out("nudge-register " NUDGE_VERSION "\n");
      return 0;
    case Command::help:
      output.out(usageText());
      return 0;
    case Command::layout: {
      auto layout = planLayout(*options, processEnvironment());
      if (!layout) {
        output.err(shownLine("nudge-register: " + layout.error()));
        return statusRefused;
      }
      output.out(layoutLines(*layout));
      return 0;
    }
    case Command::id: {
      auto id = chromeExtensionIdIn(pathFromUtf8(options->keyFile));
      if (!id) {
        output.err(shownLine("nudge-register: " + id.error()));
        return statusRefused;
      }
      output.out(*id + "\n");
      return 0;
    }
    default:
      break;
  }
  auto program = ownProgramPath();
  if (!program) {
    output.err(shownLine("nudge-register: " + program.error()));
    return statusFailed;
  }
  const Context context{processEnvironment(), *program};
  switch (options->command) {
    case Command::install:
      return install(*options, context, output);
    case Command::uninstall:
      return uninstall(*options, context, output);
    default:
      return check(*options, context, output);
  }
}
