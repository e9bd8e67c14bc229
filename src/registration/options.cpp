#include "registration/options.hpp"

#include <algorithm>
#include <optional>

namespace nudge::registration {

bool isChromeExtensionId(std::string_view id) {
  return id.size() == 32 && std::ranges::all_of(id, [](char c) { return c >= 'a' && c <= 'p'; });
}

namespace {

bool isAsciiAlphanumeric(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool isGuid(std::string_view id) {
  // {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}
  constexpr std::string_view shape = "{########-####-####-####-############}";
  if (id.size() != shape.size()) return false;
  for (std::size_t i = 0; i < shape.size(); ++i)
    if (shape[i] == '#' ? !isHexDigit(id[i]) : id[i] != shape[i]) return false;
  return true;
}

bool isEmailLike(std::string_view id) {
  const std::size_t at = id.find('@');
  if (at == std::string_view::npos || at + 1 == id.size()) return false;
  const auto allowed = [](char c) { return isAsciiAlphanumeric(c) || c == '-' || c == '.' || c == '_'; };
  return std::ranges::all_of(id.substr(0, at), allowed) && std::ranges::all_of(id.substr(at + 1), allowed);
}

}  // namespace

bool isFirefoxExtensionId(std::string_view id) {
  return id.size() <= maximumFirefoxIdBytes && (isGuid(id) || isEmailLike(id));
}

bool isHostName(std::string_view name) {
  if (name.empty() || name.front() == '.' || name.back() == '.' || name.find("..") != std::string_view::npos)
    return false;
  return std::ranges::all_of(
      name, [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.'; });
}

bool isFirefoxHostName(std::string_view name) {
  if (name.empty() || name.front() == '.' || name.back() == '.' || name.find("..") != std::string_view::npos)
    return false;
  return std::ranges::all_of(name, [](char c) { return isAsciiAlphanumeric(c) || c == '_' || c == '.'; });
}

std::string_view usageText() {
  return "usage:\n"
         "  nudge-register install   (--chrome-extension ID | --firefox-extension ID)... [--browser B]...\n"
         "                           [--name NAME] [--host PATH] [--user-data-dir DIR]\n"
         "  nudge-register uninstall [--browser B]... [--name NAME] [--user-data-dir DIR]\n"
         "  nudge-register check     [--browser B]... [--name NAME] [--user-data-dir DIR]\n"
         "  nudge-register --version | --help\n"
         "\n"
         "Registers nudge-host with browsers for the current user, removes that registration, or checks\n"
         "what each browser would find.\n"
         "  --chrome-extension ID   a Chromium-family extension allowed to start the host (32 letters a-p)\n"
         "  --firefox-extension ID  a Firefox add-on allowed to start it (name@example.org or {GUID})\n"
         "  --browser B             chrome, chromium, edge, brave, vivaldi or firefox; default: every one\n"
         "                          (install: every one that an extension id was given for)\n"
         "  --name NAME             the name extensions pass to connectNative; default: nudge.host\n"
         "  --host PATH             the host program; default: nudge-host beside nudge-register\n"
         "  --user-data-dir DIR     a Chromium-family browser started with --user-data-dir=DIR\n"
         "check exits with 0 when at least one registration was found and every one found works.\n";
}

namespace {

std::unexpected<std::string> refuse(std::string text) { return std::unexpected(std::move(text)); }

template <typename T>
void addOnce(std::vector<T>& into, T value) {
  if (std::ranges::find(into, value) == into.end()) into.push_back(std::move(value));
}

// The command line as read so far.
struct Reading {
  Options options;
  std::vector<Browser> named;  // --browser, each once, in the order given
};

// Every flag takes a value (--flag VALUE or --flag=VALUE).
struct Flag {
  std::string_view name;
  bool installOnly;  // the other commands refuse it
  bool repeatable;   // each value counts; else it may be given once
  // Takes the value into what was read, or says what to write instead.
  std::optional<std::string> (*take)(const std::string& value, Reading& reading);
};

constexpr Flag flags[] = {
    {"--chrome-extension", true, true,
     [](const std::string& value, Reading& reading) -> std::optional<std::string> {
       if (!isChromeExtensionId(value))
         return "'" + value +
                "' is not a Chromium extension id: it has 32 letters a to p, as shown on chrome://extensions";
       addOnce(reading.options.chromeExtensions, value);
       return std::nullopt;
     }},
    {"--firefox-extension", true, true,
     [](const std::string& value, Reading& reading) -> std::optional<std::string> {
       if (!isFirefoxExtensionId(value))
         return "'" + value +
                "' is not a Firefox add-on id: write the id of browser_specific_settings.gecko.id, like "
                "name@example.org or {00000000-0000-0000-0000-000000000000}";
       addOnce(reading.options.firefoxExtensions, value);
       return std::nullopt;
     }},
    {"--browser", false, true,
     [](const std::string& value, Reading& reading) -> std::optional<std::string> {
       const auto browser = browserNamed(value);
       if (!browser) return "unknown browser '" + value + "': write chrome, chromium, edge, brave, vivaldi or firefox";
       addOnce(reading.named, *browser);
       return std::nullopt;
     }},
    {"--name", false, false,
     [](const std::string& value, Reading& reading) -> std::optional<std::string> {
       if (!isHostName(value))
         return "'" + value +
                "' is not a host name browsers accept: lowercase letters, digits, '_' and '.', no dot at either end "
                "or next to another";
       reading.options.name = value;
       return std::nullopt;
     }},
    {"--host", true, false,
     [](const std::string& value, Reading& reading) -> std::optional<std::string> {
       if (value.empty()) return "--host needs a path: write --host PATH";
       reading.options.host = value;
       return std::nullopt;
     }},
    {"--user-data-dir", false, false,
     [](const std::string& value, Reading& reading) -> std::optional<std::string> {
       if (value.empty()) return "--user-data-dir needs a folder: write --user-data-dir DIR";
       reading.options.userDataDir = value;
       return std::nullopt;
     }},
};

const Flag* flagNamed(std::string_view name) {
  const auto found = std::ranges::find(flags, name, &Flag::name);
  return found == std::ranges::end(flags) ? nullptr : &*found;
}

}  // namespace

std::expected<Options, std::string> parseArguments(std::span<const std::string> arguments) {
  Reading reading;
  Options& options = reading.options;
  if (arguments.empty()) return refuse("a command is missing: install, uninstall, check, --version or --help");
  const std::string_view command = arguments[0];
  if (command == "install")
    options.command = Command::install;
  else if (command == "uninstall")
    options.command = Command::uninstall;
  else if (command == "check")
    options.command = Command::check;
  else if (command == "--version")
    options.command = Command::version;
  else if (command == "--help" || command == "-h")
    options.command = Command::help;
  else
    return refuse("unknown command '" + std::string(command) +
                  "': write install, uninstall, check, --version or --help");

  if (options.command == Command::version || options.command == Command::help) {
    if (arguments.size() > 1) return refuse(std::string(command) + " takes no arguments: write it alone");
    return options;
  }

  const bool installing = options.command == Command::install;
  std::vector<const Flag*> given;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    std::string_view word = arguments[i];
    if (!word.starts_with("--"))
      return refuse("unexpected argument '" + std::string(word) +
                    "': every value follows its option, as in --browser B");
    const std::size_t equals = word.find('=');
    const std::string name(word.substr(0, equals));
    const Flag* flag = flagNamed(name);
    if (!flag) return refuse("unknown option '" + name + "'; nudge-register --help lists them");
    std::string value;
    if (equals != std::string_view::npos)
      value = word.substr(equals + 1);
    else if (i + 1 < arguments.size())
      value = arguments[++i];
    else
      return refuse(name + " needs a value: write " + name + " VALUE");
    if (flag->installOnly && !installing)
      return refuse(name + " belongs to install only: leave it out, or write nudge-register install");
    if (!flag->repeatable && std::ranges::find(given, flag) != given.end())
      return refuse(name + " is given twice: give it once");
    given.push_back(flag);
    if (auto refusal = flag->take(value, reading)) return refuse(std::move(*refusal));
  }

  const std::vector<Browser>& chosen = reading.named;

  const bool chromeIds = !options.chromeExtensions.empty(), firefoxIds = !options.firefoxExtensions.empty();
  if (installing && !chromeIds && !firefoxIds)
    return refuse("install needs at least one --chrome-extension ID or --firefox-extension ID");
  if (std::ranges::find(chosen, Browser::firefox) != chosen.end() && options.userDataDir)
    return refuse("--user-data-dir is for Chromium-family browsers; register Firefox in a command without it");

  for (Browser browser : allBrowsers) {
    const bool named = std::ranges::find(chosen, browser) != chosen.end();
    if (!chosen.empty() && !named) continue;
    const bool chromium = isChromiumFamily(browser);
    if (options.userDataDir && !chromium) continue;
    if (installing && !(chromium ? chromeIds : firefoxIds)) {
      if (!named) continue;  // by default, install for the browsers that an id was given for
      return refuse("--browser " + std::string(browserName(browser)) + " needs " +
                    (chromium ? "--chrome-extension ID" : "--firefox-extension ID"));
    }
    options.browsers.push_back(browser);
  }
  if (installing) {
    const bool anyChromium = std::ranges::any_of(options.browsers, isChromiumFamily);
    const bool anyFirefox = std::ranges::find(options.browsers, Browser::firefox) != options.browsers.end();
    if (chromeIds && !anyChromium)
      return refuse("--chrome-extension is given, but no Chromium-family browser is chosen");
    if (firefoxIds && !anyFirefox)
      return refuse(options.userDataDir
                        ? "--firefox-extension has no use with --user-data-dir; register Firefox in a separate command"
                        : "--firefox-extension is given, but --browser firefox is not");
  }
  return options;
}

}  // namespace nudge::registration
