/*
 * Checks how the path functions pick the settings, data and game directories from HOME,
 * XDG_CONFIG_HOME and XDG_DATA_HOME, and that resolving a directory also creates it. A table of
 * environment cases feeds one parameterized test, where each case sets the variables through
 * test::ScopedEnv with every path under a fresh temporary directory. Other tests show that the
 * environment is read again on each call and that a plain file in place of the settings directory
 * does not stop the path being returned. A root-only test checks, in a forked child running under
 * a uid with no user entry, that everything falls back to the working directory.
 */
#include "app/paths.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>

#include "test_env.hpp"

namespace razoriv {
namespace {

namespace fs = std::filesystem;

// One row of the table: the XDG values to set, plus the expected settings and data directories
// relative to the temporary root.
struct PathCase {
  const char* name;
  std::optional<std::string> xdg_config;  // "$T" is replaced by the temp dir
  std::optional<std::string> xdg_data;
  const char* settings;  // expected, relative to the temp dir
  const char* data;
};

// A nullopt value stays nullopt, so the row's "not given" reaches env.set unchanged. For example,
// "$T/cfg" with root /tmp/r becomes "/tmp/r/cfg".
std::optional<std::string> expand(const std::optional<std::string>& value, const fs::path& root) {
  if (!value) return std::nullopt;
  std::string s = *value;
  // Only the first "$T" is replaced, and 2 is its length; any later "$T" stays as written.
  if (auto at = s.find("$T"); at != std::string::npos) s.replace(at, 2, root.string());
  return s;
}

class PathRules : public ::testing::TestWithParam<PathCase> {};

TEST_P(PathRules, ResolveAndCreateEveryDirectory) {
  const auto& c = GetParam();
  test::TempDir root;
  test::ScopedEnv env;
  // HOME points under the temporary root, so the default directories land in root/home rather than
  // in the real home.
  env.set("HOME", (root.path() / "home").string())
      .set("XDG_CONFIG_HOME", expand(c.xdg_config, root.path()))
      .set("XDG_DATA_HOME", expand(c.xdg_data, root.path()));

  // Both settings files share one directory, so the row gives that directory once and each check
  // adds its own file name.
  EXPECT_EQ(settings_file_path(), root.path() / c.settings / "config.json");
  EXPECT_EQ(characters_file_path(), root.path() / c.settings / "characters.json");
  EXPECT_EQ(launcher_data_dir(), root.path() / c.data);
  // Every row expects the same game path, so the game directory follows HOME alone and never the
  // XDG variables.
  EXPECT_EQ(game_file_path("cache_version.txt"), root.path() / "home/.dovavedo2/cache_version.txt");
  // These directories are created by the calls above, since nothing in the test makes them.
  EXPECT_TRUE(fs::is_directory(root.path() / c.settings));
  EXPECT_TRUE(fs::is_directory(root.path() / c.data));
  EXPECT_TRUE(fs::is_directory(root.path() / "home/.dovavedo2"));
}

// The relative and empty rows expect the HOME defaults, so only absolute XDG values are used.
// "data_moves_settings_stay" shows that the two variables are read independently of each other.
INSTANTIATE_TEST_SUITE_P(
    Table, PathRules,
    ::testing::Values(
        PathCase{"defaults", std::nullopt, std::nullopt, "home/.config/ZazivevAdizeroz",
                 "home/.local/share/ZazivevAdizeroz"},
        PathCase{"absolute_xdg", "$T/cfg", "$T/data", "cfg/ZazivevAdizeroz", "data/ZazivevAdizeroz"},
        PathCase{"relative_xdg_ignored", "relative/cfg", "data", "home/.config/ZazivevAdizeroz",
                 "home/.local/share/ZazivevAdizeroz"},
        PathCase{"empty_xdg_ignored", "", "", "home/.config/ZazivevAdizeroz", "home/.local/share/ZazivevAdizeroz"},
        PathCase{"data_moves_settings_stay", std::nullopt, "$T/elsewhere", "home/.config/ZazivevAdizeroz",
                 "elsewhere/ZazivevAdizeroz"}),
    [](const auto& info) { return std::string(info.param.name); });

// Two different XDG_DATA_HOME values in one process give two results, so launcher_data_dir reads
// the environment on each call rather than keeping its first answer.
TEST(Paths, ChangesOfTheEnvironmentAreSeenOnEveryCall) {
  test::TempDir a, b;
  test::ScopedEnv env;
  env.set("XDG_DATA_HOME", a.path().string());
  EXPECT_EQ(launcher_data_dir(), a.path() / "ZazivevAdizeroz");
  env.set("XDG_DATA_HOME", b.path().string());
  EXPECT_EQ(launcher_data_dir(), b.path() / "ZazivevAdizeroz");
  fs::remove_all(b.path() / "ZazivevAdizeroz");
  EXPECT_TRUE(fs::is_directory(launcher_data_dir())) << "a deleted directory is recreated";
}

TEST(Paths, AFileInTheWayIsNotAnErrorHere) {
  test::TempDir root;
  test::ScopedEnv env;
  env.set("XDG_CONFIG_HOME", root.path().string());
  // A regular file takes the place where the settings directory would go.
  test::spit(root.path() / "ZazivevAdizeroz", "not a directory");
  // The path is still returned, so failing to create the directory is not reported by this call.
  EXPECT_EQ(settings_file_path(), root.path() / "ZazivevAdizeroz/config.json");
}

// Without HOME the user database decides; when it has no entry either,
// everything lands under the working directory. A user without an entry
// needs a child process with another uid, so run as root only.
TEST(Paths, NoHomeAtAllFallsBackToTheWorkingDirectory) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to switch to a uid without a user database entry";
  test::TempDir root;
  ::chmod(root.path().c_str(), 0777);
  const pid_t child = ::fork();
  if (child == 0) {
    ::unsetenv("HOME");
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_DATA_HOME");
    // chdir runs while still root, and setgid comes before setuid because a process that is no
    // longer root can no longer change its group. Exit code 10 marks a failed setup, which is kept
    // apart from 1 for wrong paths.
    if (::chdir(root.path().c_str()) != 0 || ::setgid(54321) != 0 || ::setuid(54321) != 0) ::_exit(10);
    // Every check is folded into a single exit code, because gtest assertions made in the child
    // would not reach the parent's results.
    const bool ok = settings_file_path() == fs::path("./ZazivevAdizeroz/config.json") &&
                    launcher_data_dir() == fs::path("./ZazivevAdizeroz") &&
                    game_dir() == fs::path("./.dovavedo2") && !data_base().has_value() &&
                    fs::is_directory("ZazivevAdizeroz") && fs::is_directory(".dovavedo2");
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // WEXITSTATUS is only meaningful after a normal exit, so a child killed by a signal stops the
  // test here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace razoriv
