/*
 * Holds the single table of commands the launcher exposes, with each command's name, run mode and
 * argument keys, and the functions that look a command up by name and run it. dispatch_here finds
 * a command and hands it to run_command. run_command turns any exception thrown by the command
 * into a failure result plus a log line, so every caller gets a Result back. Run mode is only
 * recorded here; this code never picks a thread from it.
 */
#include <algorithm>
#include <exception>

#include "app/launcher_log.hpp"
#include "cache/cache_update.hpp"
#include "client/client_launch.hpp"
#include "client/client_update.hpp"
#include "client/installed_client.hpp"
#include "client/quick_play.hpp"
#include "commands/basic_commands.hpp"
#include "commands/command_dispatch.hpp"
#include "commands/launch_commands.hpp"
#include "self_update/launcher_update.hpp"
#include "site/folder_links.hpp"
#include "site/link_opening.hpp"
#include "site/news.hpp"
#include "user_data/characters.hpp"

namespace razoriv {

std::span<const Command> command_table() {
  using enum RunMode;
  // Argument keys are converted in the order listed; the first bad one is
  // the one reported.
  static const std::vector<Command> table = {
      make_command<>("get_config", main_thread, {}, &get_config),
      make_command<Config>("save_config", main_thread, {"config"}, &save_config),
      make_command<>("get_characters", main_thread, {}, &get_characters),
      make_command<std::vector<Character>>("save_characters", main_thread, {"characters"}, &save_characters),
      make_command<std::string>("write_log", main_thread, {"message"}, &write_log),
      make_command<std::string>("open_url", main_thread, {"url"}, &open_url),
      make_command<>("get_launcher_version", main_thread, {}, &get_launcher_version),
      make_command<>("get_site_links", main_thread, {}, &get_site_links),
      make_command<>("get_folder_links", main_thread, {}, &get_folder_links),
      make_command<std::string, std::string>("launch_client", main_thread, {"username", "password"}, &launch_client_checked),
      make_command<std::vector<QuickPlayCredentials>>("launch_quick_play", main_thread, {"credentials"}, &launch_quick_play_checked),
      make_command<>("get_installed_client", main_thread, {}, &get_installed_client),
      make_command<>("cancel_download", main_thread, {}, &cancel_download),
      make_command<>("fetch_updates", async_task, {}, &fetch_updates),
      make_command<>("check_for_updates", async_task, {}, &check_for_updates),
      make_command<>("check_cache_updates", async_task, {}, &check_cache_updates),
      make_command<UpdateInfo>("download_update", async_task, {"updateInfo"}, &download_update),
      make_command<>("download_cache", async_task, {}, &download_cache),
      make_command<>("check_launcher_updates", async_task, {}, &check_launcher_updates),
      make_command<LauncherUpdateInfo>("download_launcher_update", async_task, {"updateInfo"}, &download_launcher_update),
  };
  return table;
}

const Command* find_command(std::string_view name) { return find_command(command_table(), name); }

const Command* find_command(std::span<const Command> table, std::string_view name) {
  // This is a linear search on Command::name. The first match wins, so a second entry with the
  // same name could never be reached. No match gives nullptr.
  auto it = std::ranges::find(table, name, &Command::name);
  return it == table.end() ? nullptr : &*it;
}

std::string command_not_found(std::string_view name) { return "command " + std::string(name) + " not found"; }

Result<ordered_json> run_command(const Command& command, const json& args, Context& context) noexcept {
  std::string fault;
  try {
    // On success the command's own result leaves here. The code below runs only after an
    // exception.
    return command.run(args, context);
  } catch (const std::exception& error) {
    fault = error.what();
  } catch (...) {
    fault = "unknown error";
  }
  // Building the message allocates and can itself throw. The second try keeps the noexcept
  // promise.
  try {
    std::string message = "command " + std::string(command.name) + " failed: " + fault;
    (void)append_log_line(message);
    return fail(std::move(message));
  } catch (...) {
    // No memory even for the message: a text short enough to need none.
    return fail("command failed");
  }
}

Result<ordered_json> dispatch_here(std::string_view name, const json& args, Context& context) {
  const Command* command = find_command(name);
  // An unknown name fails with "command {name} not found" and runs nothing.
  if (!command) return fail(command_not_found(name));
  return run_command(*command, args, context);
}

}  // namespace razoriv
