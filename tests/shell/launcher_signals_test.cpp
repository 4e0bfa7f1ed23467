// The launcher program itself started under nohup or from the desktop: the
// game its Play button starts must get the signal state the launcher was
// started with, whatever GTK, WebKit and the launcher's threads made of its
// own meanwhile.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "fake_java.hpp"
#include "test_env.hpp"

extern char** environ;

namespace razoriv {
namespace {

namespace fs = std::filesystem;

struct SignalState {
  std::uint64_t ignored = 0;
  std::uint64_t caught = 0;
  std::uint64_t blocked = 0;
};

SignalState signal_state(const std::string& status) {
  SignalState state;
  std::istringstream lines(status);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("SigIgn:")) state.ignored = std::stoull(line.substr(7), nullptr, 16);
    if (line.starts_with("SigCgt:")) state.caught = std::stoull(line.substr(7), nullptr, 16);
    if (line.starts_with("SigBlk:")) state.blocked = std::stoull(line.substr(7), nullptr, 16);
  }
  return state;
}

constexpr std::uint64_t kStandard = (1ull << 31) - 1;  // past 31: the C library's own
constexpr std::uint64_t kHangup = 1ull << (SIGHUP - 1);

struct StarterCase {
  const char* name;
  bool ignores_hangup;
};
void PrintTo(const StarterCase& c, std::ostream* os) { *os << c.name; }

class LauncherStartedGame : public ::testing::TestWithParam<StarterCase> {};

TEST_P(LauncherStartedGame, GetsTheSignalStateTheLauncherWasStartedWith) {
  test::TempHome home;
  test::FakeJava java;
  test::spit(home.data_dir() / "client.jar", std::string("PK\x03\x04", 4) + "client");
  const fs::path game_signals = java.dir() / "game-signals";
  // No character is stored: the game is started without a user name.
  // Read with the shell's builtins: it blocks every signal for a moment
  // whenever it starts a command, and a command reading the shell's state
  // could catch it then.
  java.plan("", "while read -r name value; do case $name in SigIgn:|SigBlk:) echo \"$name $value\";; esac; done "
                "< /proc/$$/status > '" + game_signals.string() + ".part'; mv '" + game_signals.string() + ".part' '" +
                    game_signals.string() + "'\n");
  const fs::path settings = home.dir.path() / "settings.json";
  test::spit(settings, R"({"site_base_url": "http://127.0.0.1:9", "second_site_base_url": "http://127.0.0.1:9",
                           "cdn_base_url": "http://127.0.0.1:9", "forum_base_url": "http://127.0.0.1:9"})");

  // Started as its starter leaves it: from the desktop nothing ignored and
  // nothing blocked, under nohup SIGHUP ignored. This process's own state
  // (its web view ignores SIGPIPE) is not handed on.
  const std::uint64_t starter_ignored = GetParam().ignores_hangup ? kHangup : 0;
  posix_spawnattr_t attributes;
  ::posix_spawnattr_init(&attributes);
  sigset_t to_default, none;
  ::sigfillset(&to_default);
  if (GetParam().ignores_hangup) ::sigdelset(&to_default, SIGHUP);
  ::sigemptyset(&none);
  ::posix_spawnattr_setsigdefault(&attributes, &to_default);
  ::posix_spawnattr_setsigmask(&attributes, &none);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  struct sigaction hangup {}, saved {};
  hangup.sa_handler = SIG_IGN;
  ::sigaction(SIGHUP, &hangup, &saved);
  std::string program = RAZORIV_LAUNCHER, option = "--settings", file = settings.string();
  char* argv[] = {program.data(), option.data(), file.data(), nullptr};
  pid_t launcher = -1;
  const int spawned = ::posix_spawn(&launcher, program.c_str(), nullptr, &attributes, argv, environ);
  ::sigaction(SIGHUP, &saved, nullptr);
  ::posix_spawnattr_destroy(&attributes);
  ASSERT_EQ(spawned, 0);

  // Its page has run its start-up (every site address refuses at once), so
  // Play is offered.
  const fs::path log = home.data_dir() / "launcher.log";
  const bool ready = test::wait_until(
      [&] { return test::slurp(log).find("=== Launcher Initialization Complete ===") != std::string::npos; },
      std::chrono::seconds(45));
  SignalState launcher_state = signal_state(test::slurp("/proc/" + std::to_string(launcher) + "/status"));
  // Play as the desktop entry's action presses it: the running launcher
  // takes it over the session bus. (A click at a measured spot would miss
  // once the status lines move the button.)
  bool started = false;
  if (ready) {
    std::string action = "--play";
    char* play_argv[] = {program.data(), action.data(), nullptr};
    pid_t second = -1;
    if (::posix_spawn(&second, program.c_str(), nullptr, nullptr, play_argv, environ) == 0) {
      int second_status = 0;
      ::waitpid(second, &second_status, 0);
      EXPECT_TRUE(WIFEXITED(second_status) && WEXITSTATUS(second_status) == 0) << second_status;
    }
    started = test::wait_until([&] { return fs::exists(game_signals); }, std::chrono::seconds(30));
  }
  ::kill(launcher, SIGTERM);
  int status = 0;
  ::waitpid(launcher, &status, 0);
  ASSERT_TRUE(ready) << test::slurp(log);
  ASSERT_TRUE(started) << test::slurp(log);

  const SignalState game = signal_state(test::slurp(game_signals));
  EXPECT_EQ(game.ignored & kStandard, starter_ignored);
  EXPECT_EQ(game.blocked & kStandard, 0u);
  // What makes the above possible: the signals a starter leaves ignored
  // (nohup's SIGHUP, a background job's SIGINT and SIGQUIT, SIGPIPE) are
  // never caught by the launcher, so a start can leave them ignored.
  constexpr std::uint64_t kLeftIgnored =
      kHangup | 1ull << (SIGINT - 1) | 1ull << (SIGQUIT - 1) | 1ull << (SIGPIPE - 1);
  EXPECT_EQ(launcher_state.caught & kLeftIgnored, 0u) << std::hex << "caught: " << launcher_state.caught;
}

INSTANTIATE_TEST_SUITE_P(Table, LauncherStartedGame,
                         ::testing::Values(StarterCase{"from_the_desktop", false}, StarterCase{"under_nohup", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace razoriv
