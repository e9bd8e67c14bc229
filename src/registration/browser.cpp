#include "registration/browser.hpp"

namespace nudge::registration {

std::string_view browserName(Browser browser) {
  switch (browser) {
    case Browser::chrome:
      return "chrome";
    case Browser::chromium:
      return "chromium";
    case Browser::edge:
      return "edge";
    case Browser::brave:
      return "brave";
    case Browser::vivaldi:
      return "vivaldi";
    case Browser::firefox:
      return "firefox";
  }
  return "?";
}

std::optional<Browser> browserNamed(std::string_view name) {
  for (Browser browser : allBrowsers)
    if (browserName(browser) == name) return browser;
  return std::nullopt;
}

}  // namespace nudge::registration
