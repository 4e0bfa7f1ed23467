/*
 * Parses the launcher's arguments into LauncherOptions in one pass. The first bad argument stops
 * parsing and returns its reason, followed by the usage text on a new line.
 */
#include "app/launcher_options.hpp"

#include <string>

namespace razoriv {

Result<LauncherOptions> parse_launcher_options(std::span<const char* const> args) {
  LauncherOptions options;
  auto refuse = [](std::string why) { return fail(why + "\n" + std::string(kLauncherUsage)); };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--settings") {
      if (options.settings_file) return refuse("`--settings` given twice");
      if (i + 1 >= args.size()) return refuse("`--settings` needs a file");
      // Advancing i consumes the file name, so it is never read as an option itself.
      options.settings_file = args[++i];
    } else if (arg == "--automation") {
      options.automation = true;
    } else if (arg == "--play" || arg == "--quick-play") {
      // This also refuses the same action given twice.
      if (options.action != DesktopAction::none) return refuse("`--play` and `--quick-play` ask for one action");
      options.action = arg == "--play" ? DesktopAction::play : DesktopAction::quick_play;
    } else {
      return refuse("unknown argument `" + std::string(arg) + "`");
    }
  }
  return options;
}

}  // namespace razoriv
