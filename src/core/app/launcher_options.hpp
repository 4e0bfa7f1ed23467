#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "base/result.hpp"

namespace razoriv {

// What the launcher's command line may ask for. A player starts it without
// any: the built-in addresses, and no remote control of the window.
struct LauncherOptions {
  // Overrides of the built-in addresses, as razoriv-cli takes them.
  std::optional<std::filesystem::path> settings_file;
  // Lets WebKitWebDriver drive the window (for the end-to-end tests).
  bool automation = false;
};

inline constexpr std::string_view kLauncherUsage = "usage: razoriv-launcher [--settings FILE] [--automation]";

// `args` without the program name. Anything else is refused with the usage
// text, so a mistyped option never starts a launcher that ignores it.
[[nodiscard]] Result<LauncherOptions> parse_launcher_options(std::span<const char* const> args);

}  // namespace razoriv
