// nudge-register: registers nudge-host with browsers for the current user,
// removes that registration, checks what each browser would find, and
// describes what a package installs.

#include <string_view>

#include "base/standard-streams.hpp"
#include "registration/command/commands.hpp"
#include "registration/command/options.hpp"
#include "registration/command/shown-text.hpp"
#include "registration/command/table.hpp"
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
  return commandRow(options->command).run(*options, output);
}
