/*
 * Finds the launcher's settings, data and game directories. It follows the XDG base-directory
 * variables and falls back to paths under the home directory, which comes from HOME or else from
 * the password database. The path-returning functions create their directory on every call.
 * Without any base they use a directory relative to the current working directory.
 */
#include "app/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "app/app_identity.hpp"

namespace razoriv {
namespace {

constexpr std::string_view kLauncherDirName = "ZazivevAdizeroz";
constexpr std::string_view kGameDirName = ".dovavedo2";

std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  // Only absolute values count; an unset, empty or relative variable falls back to the home-based
  // default.
  if (value && value[0] == '/') return std::filesystem::path(value);
  return std::nullopt;
}

std::optional<std::filesystem::path> under_home(std::string_view relative) {
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / relative;
}

std::filesystem::path ensure_dir(const std::optional<std::filesystem::path>& base, std::string_view name) {
  // With no base the directory is relative to the working directory; creation errors are ignored
  // and the path is returned either way.
  auto dir = base.value_or(".") / name;
  std::error_code ignored;
  std::filesystem::create_directories(dir, ignored);
  return dir;
}

}  // namespace

std::optional<std::filesystem::path> home_dir() {
  if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home);
  // sysconf gives -1 when there is no fixed limit, and 16384 bytes are used then.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // A zero return with no entry, or an empty pw_dir, also yields nothing.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
      *found->pw_dir) {
    return std::filesystem::path(found->pw_dir);
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> config_base() {
  if (auto xdg = absolute_env("XDG_CONFIG_HOME")) return xdg;
  return under_home(".config");
}

std::optional<std::filesystem::path> data_base() {
  if (auto xdg = absolute_env("XDG_DATA_HOME")) return xdg;
  return under_home(".local/share");
}

std::filesystem::path settings_file_path() { return ensure_dir(config_base(), kLauncherDirName) / "config.json"; }

std::filesystem::path characters_file_path() {
  return ensure_dir(config_base(), kLauncherDirName) / "characters.json";
}

std::filesystem::path launcher_data_dir() { return ensure_dir(data_base(), kLauncherDirName); }

// The game directory sits directly under home, not under an XDG base.
std::filesystem::path game_dir() { return ensure_dir(home_dir(), kGameDirName); }

std::filesystem::path game_file_path(std::string_view file_name) { return game_dir() / file_name; }

std::optional<std::filesystem::path> webview_data_dir() {
  auto base = data_base();
  if (!base) return std::nullopt;
  return *base / kAppIdentifier;
}

}  // namespace razoriv
