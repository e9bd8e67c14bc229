#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace nudge::registration {

// The browsers nudge-register knows, in the order it handles them.
enum class Browser { chrome, chromium, edge, brave, vivaldi, firefox };

inline constexpr std::array<Browser, 6> allBrowsers = {Browser::chrome, Browser::chromium, Browser::edge,
                                                       Browser::brave,  Browser::vivaldi,  Browser::firefox};

// The name used on the command line and in every line nudge-register prints.
std::string_view browserName(Browser browser);
std::optional<Browser> browserNamed(std::string_view name);

// Every browser but Firefox reads Chromium's manifest format: allowed_origins
// of chrome-extension:// origins.
constexpr bool isChromiumFamily(Browser browser) { return browser != Browser::firefox; }

}  // namespace nudge::registration
