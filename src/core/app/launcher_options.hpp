#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "base/result.hpp"

namespace razoriv {

// What the desktop file's actions ask of the launcher: the page's Play or
// Quick Play, as if the player pressed that button.
enum class DesktopAction { none, play, quick_play };

// What the launcher's command line may ask for. A player starts it without
// any: the built-in addresses, and no remote control of the window.
struct LauncherOptions {
  // Overrides of the built-in addresses, as razoriv-cli takes them.
  std::optional<std::filesystem::path> settings_file;
  // Lets WebKitWebDriver drive the window (for the end-to-end tests).
  bool automation = false;
  // Carried to the running launcher when there is one.
  DesktopAction action = DesktopAction::none;
};

inline constexpr std::string_view kLauncherUsage = "usage: razoriv-launcher [--settings FILE] [--automation] [--play | --quick-play]";

// `args` without the program name. Anything else is refused with the usage
// text, so a mistyped option never starts a launcher that ignores it.
[[nodiscard]] Result<LauncherOptions> parse_launcher_options(std::span<const char* const> args);

}  // namespace razoriv
