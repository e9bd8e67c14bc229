#pragma once

// The commands of nudge-register in one table, as ninja lists its tools:
// for each, the name it is called by, what follows that name, the options it
// takes and what it does. The command line is read against the table
// (options.cpp) and main runs the row the command line names.

#include <span>
#include <string>
#include <string_view>

#include "registration/command/commands.hpp"
#include "registration/command/options.hpp"

namespace nudge::registration {

// What follows a command's name on the command line.
enum class Arguments { none, keyFile, options };

struct CommandRow {
  std::string_view name;   // as written on the command line
  std::string_view alias;  // another name for it, or empty
  Command command;
  Arguments arguments;
  std::span<const std::string_view> options;  // the options it takes, when arguments is Arguments::options
  // Does the command; the exit status, as commands.hpp says.
  int (*run)(const Options& options, Output& output);
};

// Every command, in the order of the Command enumeration.
std::span<const CommandRow> commandTable();

// The row of a command's name or alias; null for none.
const CommandRow* commandNamed(std::string_view name);

const CommandRow& commandRow(Command command);

// The commands' names, for people: "install, uninstall, ... or --help".
std::string commandNames();

}  // namespace nudge::registration
