/*
 * Ties each command to its name, alias, accepted options and the function that runs it, and finds
 * a row by name or by enumerator. The functions share one signature and return the exit status.
 * Those for install, uninstall and check also need a Context, which onThisMachine builds before
 * calling them; the others work from the options alone or with the environment.
 */
#include "registration/command/table.hpp"

#include "registration/browsers/layout.hpp"
#include "registration/command/targets.hpp"
#include "registration/id/key.hpp"
#include "registration/system/paths.hpp"
#include "registration/system/process.hpp"

namespace nudge::registration {

namespace {

int version(const Options&, Output& output) {
  output.out("nudge-register " NUDGE_VERSION "\n");
  return 0;
}

int help(const Options&, Output& output) {
  output.out(usageText());
  return 0;
}

int layout(const Options& options, Output& output) {
  // The whole plan is made before anything is printed, so a refusal leaves no partial layout in
  // the output.
  auto planned = planLayout(options, processEnvironment());
  if (!planned) return refuse(output, planned.error(), statusRefused);
  output.out(layoutLines(*planned));
  return 0;
}

int id(const Options& options, Output& output) {
  auto found = chromeExtensionIdIn(pathFromUtf8(options.keyFile));
  if (!found) return refuse(output, found.error(), statusRefused);
  output.out(*found + "\n");
  return 0;
}

// A command that works on this machine's registrations, beside nudge-register.
template <int (*command)(const Options&, const Context&, Output&)>
int onThisMachine(const Options& options, Output& output) {
  auto program = ownProgramPath();
  // Failing to find the program's own path is statusFailed, unlike the statusRefused that layout
  // and id return.
  if (!program) return refuse(output, program.error(), statusFailed);
  return command(options, Context{processEnvironment(), *program}, output);
}

constexpr std::string_view installOptions[] = {
    "--chrome-extension", "--firefox-extension", "--browser", "--name", "--host", "--user-data-dir", "--replace"};
constexpr std::string_view uninstallOptions[] = {"--chrome-extension", "--firefox-extension", "--browser", "--name",
                                                 "--user-data-dir"};
constexpr std::string_view checkOptions[] = {"--browser", "--name", "--user-data-dir"};
constexpr std::string_view layoutOptions[] = {
    "--chrome-extension", "--firefox-extension", "--browser", "--name", "--host", "--platform", "--scope", "--family",
    "--product"};

constexpr CommandRow commands[] = {
    {"install", "", Command::install, Arguments::options, installOptions, onThisMachine<install>},
    {"uninstall", "", Command::uninstall, Arguments::options, uninstallOptions, onThisMachine<uninstall>},
    {"check", "", Command::check, Arguments::options, checkOptions, onThisMachine<check>},
    {"layout", "", Command::layout, Arguments::options, layoutOptions, layout},
    {"id", "", Command::id, Arguments::keyFile, {}, id},
    {"--version", "", Command::version, Arguments::none, {}, version},
    {"--help", "-h", Command::help, Arguments::none, {}, help},
};

// commandRow indexes by enumerator, so a misplaced row must stop the build: with install and
// uninstall swapped, row 0 would hold the value 1.
static_assert(
    [] {
      for (std::size_t i = 0; i < std::size(commands); ++i)
        if (static_cast<std::size_t>(commands[i].command) != i) return false;
      return true;
    }(),
    "the table lists every command once, in the order of the enumeration");

}  // namespace

std::span<const CommandRow> commandTable() { return commands; }

// Null when no row matches. The empty alias is skipped, or an empty name would match the first row
// without one.
const CommandRow* commandNamed(std::string_view name) {
  for (const CommandRow& row : commands)
    if (row.name == name || (!row.alias.empty() && row.alias == name)) return &row;
  return nullptr;
}

const CommandRow& commandRow(Command command) { return commands[static_cast<std::size_t>(command)]; }

std::string commandNames() {
  std::string names;
  for (std::size_t i = 0; i < std::size(commands); ++i) {
    // With seven rows, only i = 6 gets " or ", giving "id, --version or --help"; aliases are not
    // listed.
    if (i > 0) names += i + 1 == std::size(commands) ? " or " : ", ";
    names += commands[i].name;
  }
  return names;
}

}  // namespace nudge::registration
