#include "register/options.hpp"

#include <algorithm>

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

struct Flag {
  std::string_view name;
  bool installOnly;
};

std::unexpected<std::string> refuse(std::string text) { return std::unexpected(std::move(text)); }

template <typename T>
void addOnce(std::vector<T>& into, T value) {
  if (std::ranges::find(into, value) == into.end()) into.push_back(std::move(value));
}

}  // namespace

std::expected<Options, std::string> parseArguments(std::span<const std::string> arguments) {
  Options options;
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
    if (arguments.size() > 1) return refuse(std::string(command) + " takes no arguments");
    return options;
  }

  const bool installing = options.command == Command::install;
  bool nameGiven = false;
  std::vector<Browser> chosen;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    std::string_view flag = arguments[i];
    std::string value;
    if (!flag.starts_with("--")) return refuse("unexpected argument '" + std::string(flag) + "'");
    if (const std::size_t equals = flag.find('='); equals != std::string_view::npos) {
      value = flag.substr(equals + 1);
      flag = flag.substr(0, equals);
    } else if (flag == "--chrome-extension" || flag == "--firefox-extension" || flag == "--browser" ||
               flag == "--name" || flag == "--host" || flag == "--user-data-dir") {
      if (i + 1 == arguments.size()) return refuse(std::string(flag) + " needs a value");
      value = arguments[++i];
    }
    const std::string flagText(flag);
    if ((flag == "--chrome-extension" || flag == "--firefox-extension" || flag == "--host") && !installing)
      return refuse(flagText + " belongs to install only");
    if (flag == "--chrome-extension") {
      if (!isChromeExtensionId(value))
        return refuse("'" + value +
                      "' is not a Chromium extension id: it has 32 letters a to p, as shown on chrome://extensions");
      addOnce(options.chromeExtensions, value);
    } else if (flag == "--firefox-extension") {
      if (!isFirefoxExtensionId(value))
        return refuse("'" + value +
                      "' is not a Firefox add-on id: write the id of browser_specific_settings.gecko.id, like "
                      "name@example.org or {00000000-0000-0000-0000-000000000000}");
      addOnce(options.firefoxExtensions, value);
    } else if (flag == "--browser") {
      const auto browser = browserNamed(value);
      if (!browser)
        return refuse("unknown browser '" + value + "': write chrome, chromium, edge, brave, vivaldi or firefox");
      addOnce(chosen, *browser);
    } else if (flag == "--name") {
      if (nameGiven) return refuse("--name is given twice");
      if (!isHostName(value))
        return refuse("'" + value +
                      "' is not a host name browsers accept: lowercase letters, digits, '_' and '.', no dot at "
                      "either end or next to another");
      options.name = value;
      nameGiven = true;
    } else if (flag == "--host") {
      if (options.host) return refuse("--host is given twice");
      if (value.empty()) return refuse("--host needs a path");
      options.host = value;
    } else if (flag == "--user-data-dir") {
      if (options.userDataDir) return refuse("--user-data-dir is given twice");
      if (value.empty()) return refuse("--user-data-dir needs a folder");
      options.userDataDir = value;
    } else {
      return refuse("unknown option '" + flagText + "'; nudge-register --help lists them");
    }
  }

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
