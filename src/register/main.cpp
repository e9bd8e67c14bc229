// nudge-register: registers nudge-host with browsers for the current user,
// removes that registration, and checks what each browser would find.

#include <string_view>

#include "base/standard-streams.hpp"
#include "register/commands.hpp"
#include "register/options.hpp"
#include "register/process.hpp"

int main(int argc, char** argv) {
  using namespace nudge::registration;
  const nudge::StandardStreams streams = nudge::standardStreams();
  Console console{[&](std::string_view text) { static_cast<void>(streams.output.write(text)); },
                  [&](std::string_view text) { static_cast<void>(streams.error.write(text)); }};

  const std::vector<std::string> arguments = commandLineArguments(argc, argv);
  auto options = parseArguments(arguments);
  if (!options) {
    console.err("nudge-register: " + options.error() + "\n");
    return 2;
  }
  switch (options->command) {
    case Command::version:
      console.out("nudge-register " NUDGE_VERSION "\n");
      return 0;
    case Command::help:
      console.out(usageText());
      return 0;
    default:
      break;
  }
  auto program = ownProgramPath();
  if (!program) {
    console.err("nudge-register: " + program.error() + "\n");
    return 1;
  }
  const Context context{processEnvironment(), *program};
  switch (options->command) {
    case Command::install:
      return install(*options, context, console);
    case Command::uninstall:
      return uninstall(*options, context, console);
    default:
      return check(*options, context, console);
  }
}
