/*
 * Turns the words of a command line into Options, or into one message that says what to write
 * instead, and builds the usage text. parseArguments finds the command's row in the command table,
 * then looks each further word up in flags, checks that the row lists it and lets the flag's take
 * function validate the value and store it in a Reading. The browsers are settled after the last
 * word, because they depend on the ids, --browser and --user-data-dir together, in whatever order
 * these came. The first fault ends the parsing.
 */
#include "registration/command/options.hpp"

#include <algorithm>
#include <optional>

#include "registration/command/table.hpp"

namespace nudge::registration {

namespace {

// The usage text's width, and where an option's description starts.
constexpr std::size_t usageColumns = 100;
// The option lines written by hand in usageText start their descriptions at this column too, so a
// change here means realigning them.
constexpr std::size_t usageIndent = 26;

// The browsers of the table that are handled when no --browser is given
// (byDefault) or not, "a, b or c" for the defaults and "a, b, c" for the
// others.
std::string browserList(bool byDefault) {
  std::vector<std::string_view> names;
  for (const BrowserFacts& row : browserTable)
    if (row.byDefault == byDefault) names.push_back(row.name);
  std::string text;
  // Two defaults give "a or b" and a single name stands alone: the first name gets no separator,
  // and " or " comes only before the last of the defaults.
  for (std::size_t i = 0; i < names.size(); ++i)
    text += std::string(i == 0 ? "" : byDefault && i + 1 == names.size() ? " or " : ", ") + std::string(names[i]);
  return text;
}

// The lines of an option: its name, then its description filled word by
// word into the columns after the indent.
std::string optionLines(std::string_view option, std::string_view description) {
  std::string lines = "  " + std::string(option);
  // resize pads a short option but would cut a long one: with the two leading spaces, an option
  // must stay under 24 characters to keep a space before its description.
  lines.resize(usageIndent, ' ');
  std::size_t lineStart = 0;
  bool first = true;
  for (std::size_t at = 0; at < description.size();) {
    // The last word has no space after it: find then gives npos, which min brings back to the end
    // of the description.
    const std::size_t end = std::min(description.find(' ', at), description.size());
    const std::string_view word = description.substr(at, end - at);
    // The 1 is the space before the word. On a line of 90 columns a word of 9 letters still fits
    // (90 + 1 + 9 = 100), while one of 10 starts a new line. The first word of a line is placed
    // whatever its length, so an overlong one never leaves an empty line behind.
    if (!first && lines.size() - lineStart + 1 + word.size() > usageColumns) {
      lines += '\n';
      // Taken after the newline is appended, so that the newline does not count towards the width
      // of the new line.
      lineStart = lines.size();
      lines.append(usageIndent, ' ');
      first = true;
    }
    if (!first) lines += ' ';
    lines += word;
    first = false;
    // Steps over the space. After the last word this is one past the size, which ends the loop.
    at = end + 1;
  }
  return lines + '\n';
}

}  // namespace

std::string_view usageText() {
  // Built at the first call and kept until the program ends, which is what lets the function
  // return a view of it.
  static const std::string text =
      std::string(
          "usage:\n"
          "  nudge-register install   (--chrome-extension ID | --firefox-extension ID)... [--browser B]...\n"
          "                           [--name NAME] [--host PATH] [--user-data-dir DIR] [--replace]\n"
          "  nudge-register uninstall [--chrome-extension ID | --firefox-extension ID]... [--browser B]...\n"
          "                           [--name NAME] [--user-data-dir DIR]\n"
          "  nudge-register check     [--browser B]... [--name NAME] [--user-data-dir DIR]\n"
          "  nudge-register layout    (--chrome-extension ID | --firefox-extension ID)... [--browser B]...\n"
          "                           [--name NAME] [--host PATH] [--platform P] [--scope S] [--family F]\n"
          "                           [--product NAME]\n"
          "  nudge-register id        FILE\n"
          "  nudge-register --version | --help\n"
          "\n"
          "Registers nudge-host with browsers for the current user, removes that registration, checks\n"
          "what each browser would find, or prints what a package installs (layout: JSON lines, nothing\n"
          "is written). install adds its extensions to those a registration of the same name and host\n"
          "already allows; uninstall with extension ids removes only those, and the registration with\n"
          "the last of them. id prints the Chromium extension id of a public key: FILE is a\n"
          "manifest.json with \"key\", a PEM public key, the key's base64 text or its DER bytes.\n"
          "  --chrome-extension ID   a Chromium-family extension allowed to start the host (32 letters a-p)\n"
          "  --firefox-extension ID  a Firefox add-on allowed to start it (name@example.org or {GUID})\n") +
      // The browsers as the table lists them.
      optionLines("--browser B", browserList(true) +
                                     ", by default every one (install: every one that an extension id was given "
                                     "for); by name only: " +
                                     browserList(false)) +
      "  --name NAME             the name extensions pass to connectNative; default: nudge.host\n"
      "  --host PATH             the host program; default: nudge-host beside nudge-register\n"
      "  --user-data-dir DIR     a Chromium-family browser started with --user-data-dir=DIR\n"
      "  --replace               install: take over a registration of this name that leads to another\n"
      "                          host program or that nudge-register did not write\n"
      "  --platform P            layout: linux or windows; default: this one\n"
      "  --scope S               layout: user or system (per machine); default: user\n"
      "  --family F              layout, Linux: the distributions whose browsers' system-wide folders the\n"
      "                          package uses: debian (Debian, Ubuntu; the default), rpm (Fedora, openSUSE,\n"
      "                          RHEL, whose Firefox reads another folder) or arch (Arch Linux)\n"
      "  --product NAME          layout: the product the manifests' description names; default: nudge\n"
      "check exits with 0 when at least one registration was found and every one found works.\n";
  return text;
}

namespace {

std::unexpected<std::string> refusal(std::string text) { return std::unexpected(std::move(text)); }

template <typename T>
void addOnce(std::vector<T>& into, T value) {
  // A value given again is dropped without a complaint, and the first one keeps its place in the
  // order.
  if (std::ranges::find(into, value) == into.end()) into.push_back(std::move(value));
}

// The command line as read so far.
struct Reading {
  // The take functions leave options.browsers empty; parseArguments fills it at the end.
  Options options;
  std::vector<Browser> named;  // --browser, each once, in the order given
};

// A flag takes a value (--flag VALUE or --flag=VALUE) unless it is a switch.
// The commands that take it list it (table.cpp).
struct Flag {
  // With its leading dashes, as it is typed and as the command rows list it.
  std::string_view name;
  bool repeatable;  // each value counts; else it may be given once
  // Takes the value into what was read, or says what to write instead.
  std::optional<std::string> (*take)(const std::string& value, Reading& reading);
  // When false, take is called with an empty value and ignores it.
  bool takesValue = true;
};

// A new flag needs a row here and its name in the row of each command that takes it; without the
// latter, every command refuses it as misplaced. The lambdas capture nothing, so they convert to
// the plain function pointers that Flag holds, and what they learn goes through Reading.
constexpr Flag flags[] = {
    {"--chrome-extension", true,
     [](const std::string& value, Reading& reading) -> std::optional<std::string> {
       if (!isChromeExtensionId(value))
         return "'" + value +
                "' is not a Chromium extension id: it has 32 letters a to p, as shown on chrome://extensions";
       addOnce(reading.options.chromeExtensions, value);
       return std::nullopt;
     }},
    {"--firefox-extension", true,
     [](const std::string& value, Reading& reading) -> std::optional<std::string> {
       if (!isFirefoxExtensionId(value))
         return "'" + value +
                "' is not a Firefox add-on id: write the id of browser_specific_settings.gecko.id, like "
                "name@example.org or {00000000-0000-0000-0000-000000000000}";
       addOnce(reading.options.firefoxExtensions, value);
       return std::nullopt;
     }},
    {"--browser", true,
     [](const std::string& value, Reading& reading) -> std::optional<std::string> {
       const auto browser = browserNamed(value);
       if (!browser) return "unknown browser '" + value + "': write " + std::string(browserNames());
       // Kept apart from options.browsers, because a browser named here can still be refused once
       // all ids and --user-data-dir are known.
       addOnce(reading.named, *browser);
       return std::nullopt;
     }},
    {"--name", false,
     [](const std::string& value, Reading& reading) -> std::optional<std::string> {
       if (!isHostName(value))
         return "'" + value +
                "' is not a host name browsers accept: lowercase letters, digits, '_' and '.', no dot at either end "
                "or next to another";
       reading.options.name = value;
       return std::nullopt;
     }},
    {"--host", false,
     [](const std::string& value, Reading& reading) -> std::optional<std::string> {
       // An empty value does get this far, from --host= or from an empty word after --host.
       if (value.empty()) return "--host needs a path: write --host PATH";
       // Stored as typed; install makes it absolute and checks that the file exists.
       reading.options.host = value;
       return std::nullopt;
     }},
    {"--user-data-dir", false,
     [](const std::string& value, Reading& reading) -> std::optional<std::string> {
       if (value.empty()) return "--user-data-dir needs a folder: write --user-data-dir DIR";
       reading.options.userDataDir = value;
       return std::nullopt;
     }},
    {"--replace", false,
     [](const std::string&, Reading& reading) -> std::optional<std::string> {
       reading.options.replace = true;
       return std::nullopt;
     },
     false},
    {"--platform", false,
     [](const std::string& value, Reading& reading) -> std::optional<std::string> {
       if (value == "linux")
         reading.options.platform = Platform::linux;
       else if (value == "windows")
         reading.options.platform = Platform::windows;
       else
         return "unknown platform '" + value + "': write linux or windows";
       return std::nullopt;
     }},
    {"--scope", false,
     [](const std::string& value, Reading& reading) -> std::optional<std::string> {
       if (value == "user")
         reading.options.scope = Scope::user;
       else if (value == "system")
         reading.options.scope = Scope::system;
       else
         return "unknown scope '" + value + "': write user or system";
       return std::nullopt;
     }},
    {"--family", false,
     [](const std::string& value, Reading& reading) -> std::optional<std::string> {
       if (value == "debian")
         reading.options.family = LinuxFamily::debian;
       else if (value == "rpm")
         reading.options.family = LinuxFamily::rpm;
       else if (value == "arch")
         reading.options.family = LinuxFamily::arch;
       else
         return "unknown family '" + value + "': write debian, rpm or arch";
       return std::nullopt;
     }},
    {"--product", false,
     [](const std::string& value, Reading& reading) -> std::optional<std::string> {
       // The cast matters where char is signed: the bytes of a letter such as é (0xC3 0xA9) would
       // be negative there, fall below 0x20 and be refused as control characters.
       if (value.empty() || value.find_first_of("\"\\") != std::string::npos ||
           std::ranges::any_of(value, [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
         return "--product needs a name without quotes, backslashes or control characters";
       reading.options.product = value;
       return std::nullopt;
     }},
};

// A set of commands, one bit each.
using Commands = unsigned;
// The enumerator's value is the position of the bit, so it must stay below the number of bits in
// unsigned.
constexpr Commands bit(Command command) { return 1u << static_cast<unsigned>(command); }

bool takes(const CommandRow& command, std::string_view flag) {
  return std::ranges::find(command.options, flag) != command.options.end();
}

// The commands whose rows list the flag.
Commands takers(std::string_view flag) {
  // Read from the command table at each call, so the set follows the rows rather than a second
  // list kept here.
  Commands found = 0;
  for (const CommandRow& command : commandTable())
    if (takes(command, flag)) found |= bit(command.command);
  return found;
}

// Why a flag that does not belong to the command is refused, and what to write.
std::string misplaced(const Flag& flag) {
  const std::string name(flag.name);
  // The sets are compared whole. A row changed in the command table can therefore make a flag
  // match none of the cases below, or another one, and the messages then have to be changed with
  // it.
  const Commands commands = takers(flag.name);
  const Commands installAndLayout = bit(Command::install) | bit(Command::layout);
  if (commands == (installAndLayout | bit(Command::uninstall)))
    return name + " belongs to install, uninstall and layout only: leave it out, or write one of those";
  if (commands == installAndLayout)
    return name + " belongs to install and layout only: leave it out, or write nudge-register install";
  if (commands == bit(Command::install))
    return name + " belongs to install only: leave it out, or write nudge-register install";
  if (commands == bit(Command::layout))
    return name + " belongs to layout only: leave it out, or write nudge-register layout";
  // What is left is meant for flags that install, uninstall and check share and layout lacks, as
  // the usage text shows for --user-data-dir. A flag with any other set of commands would get this
  // text wrongly, so it needs a case of its own above.
  return name + " has no use with layout: a package's manifests are in the browsers' own places; leave it out";
}

const Flag* flagNamed(std::string_view name) {
  // Gives a pointer into flags itself, so one flag always has one address; parseArguments relies
  // on that when it looks for a flag among those given.
  const auto found = std::ranges::find(flags, name, &Flag::name);
  return found == std::ranges::end(flags) ? nullptr : &*found;
}

}  // namespace

std::expected<Options, std::string> parseArguments(std::span<const std::string> arguments) {
  Reading reading;
  Options& options = reading.options;
  if (arguments.empty()) return refusal("a command is missing: " + commandNames());
  // The first word is the command, so the program's own name must already have been removed from
  // arguments.
  const std::string_view command = arguments[0];
  const CommandRow* row = commandNamed(command);
  if (!row) return refusal("unknown command '" + std::string(command) + "': write " + commandNames());
  options.command = row->command;

  // Commands without options return from here, with no browsers chosen and none of the checks on
  // flags made.
  switch (row->arguments) {
    case Arguments::none:
      if (arguments.size() > 1) return refusal(std::string(command) + " takes no arguments: write it alone");
      return options;
    case Arguments::keyFile:
      // Two words: the command itself and the file.
      if (arguments.size() != 2)
        return refusal(std::string(command) +
                       " takes one file: write nudge-register id manifest.json (or a public key's file)");
      options.keyFile = arguments[1];
      return options;
    case Arguments::options:
      break;
  }

  // layout is held to the same rule as install: both describe manifests, which need an extension
  // to allow.
  const bool installing = options.command == Command::install || options.command == Command::layout;
  std::vector<const Flag*> given;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    std::string_view word = arguments[i];
    if (!word.starts_with("--"))
      return refusal("unexpected argument '" + std::string(word) +
                     "': every value follows its option, as in --browser B");
    const std::size_t equals = word.find('=');
    // Without an equals sign, equals is npos and the name is the whole word. The split is at the
    // first one, so --host=/a=b gives the name --host and the value /a=b.
    const std::string name(word.substr(0, equals));
    const Flag* flag = flagNamed(name);
    if (!flag) return refusal("unknown option '" + name + "'; nudge-register --help lists them");
    std::string value;
    // A flag that needs a value takes the next word whatever it looks like: in --name --replace,
    // the second word is the name, which isHostName then judges.
    if (!flag->takesValue) {
      if (equals != std::string_view::npos) return refusal(name + " takes no value: write " + name + " alone");
    } else if (equals != std::string_view::npos)
      value = word.substr(equals + 1);
    else if (i + 1 < arguments.size())
      value = arguments[++i];
    else
      return refusal(name + " needs a value: write " + name + " VALUE");
    // Comes before take, so a flag that the command does not know leaves nothing in reading, and
    // its user is told where it belongs rather than what is wrong with its value.
    if (!takes(*row, flag->name)) return refusal(misplaced(*flag));
    if (!flag->repeatable && std::ranges::find(given, flag) != given.end())
      return refusal(name + " is given twice: give it once");
    given.push_back(flag);
    if (auto why = flag->take(value, reading)) return refusal(std::move(*why));
  }

  // Asks whether the flag was given, not what options.family holds: the family has a default, so
  // its value cannot tell.
  if (options.platform == Platform::windows && std::ranges::find(given, flagNamed("--family")) != given.end())
    return refusal("--family names Linux distributions: leave it out with --platform windows");

  const std::vector<Browser>& chosen = reading.named;

  const bool chromeIds = !options.chromeExtensions.empty(), firefoxIds = !options.firefoxExtensions.empty();
  // uninstall with ids works on the browsers of those ids, as install does.
  const bool byIds = installing || chromeIds || firefoxIds;
  // uninstall may go without ids, which asks for the whole registration to be removed.
  if (installing && !chromeIds && !firefoxIds)
    return refusal(std::string(command) + " needs at least one --chrome-extension ID or --firefox-extension ID");
  if (options.userDataDir) {
    // Goes through the browsers named with --browser alone: asking for one that cannot follow the
    // folder is an error, while a default one is left out quietly further down.
    for (Browser browser : chosen) {
      if (facts(browser).followsUserDataDir) continue;
      if (!isChromiumFamily(browser))
        return refusal("--user-data-dir is for Chromium-family browsers; register " +
                       std::string(browserName(browser)) + " in a command without it");
      // brave-core app/brave_main_delegate.cc: PreSandboxStartup puts the
      // per-user hosts folder in the default user-data folder.
      return refusal("--user-data-dir: " + std::string(browserName(browser)) +
                     " reads hosts from its default user-data folder whatever --user-data-dir it is started with; "
                     "leave the option out to register it there");
    }
  }

  // Walks the full list instead of the named browsers, so the result has one fixed order and holds
  // each browser once, however the command line was written.
  for (Browser browser : allBrowsers) {
    const bool named = std::ranges::find(chosen, browser) != chosen.end();
    // Without --browser the table's defaults are taken; with it, exactly the named ones, whether
    // or not they are defaults.
    if (chosen.empty() ? !facts(browser).byDefault : !named) continue;
    const bool chromium = isChromiumFamily(browser);
    if (options.userDataDir && !facts(browser).followsUserDataDir) continue;
    // With only --chrome-extension given, a default Firefox is skipped, but --browser firefox is
    // refused, because its user expects something to happen there. Without ids, as in check, every
    // chosen browser is kept.
    if (byIds && !(chromium ? chromeIds : firefoxIds)) {
      if (!named) continue;  // by default, install for the browsers that an id was given for
      return refusal("--browser " + std::string(browserName(browser)) + " needs " +
                     (chromium ? "--chrome-extension ID" : "--firefox-extension ID"));
    }
    options.browsers.push_back(browser);
  }
  // Catches the opposite case, ids that no chosen browser can use: install with both kinds of id
  // and --browser chrome keeps Chrome alone, and the Firefox id would be lost without a word.
  if (byIds) {
    const bool anyChromium = std::ranges::any_of(options.browsers, isChromiumFamily);
    // all_of is true for an empty list, so no browsers at all counts as no Firefox-family browser,
    // and a given id is still refused.
    const bool anyGecko = !std::ranges::all_of(options.browsers, isChromiumFamily);
    if (chromeIds && !anyChromium)
      return refusal("--chrome-extension is given, but no Chromium-family browser is chosen");
    // With --user-data-dir the browsers that do not follow it are already gone from the list, so
    // the message names that option as the cause instead of the choice of browsers.
    if (firefoxIds && !anyGecko)
      return refusal(options.userDataDir
                         ? "--firefox-extension has no use with --user-data-dir; register Firefox in a separate command"
                         : "--firefox-extension is given, but no Firefox-family browser is chosen");
  }
  return options;
}

}  // namespace nudge::registration
