// One launcher at a time: a second start, from a terminal or the desktop
// file's actions, reaches the running launcher instead of opening a second
// window. Each test runs its launchers on a session bus of its own, so they
// meet neither a player's launcher nor another test's.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fake_java.hpp"
#include "launcher_page.hpp"
#include "launcher_process.hpp"
#include "test_env.hpp"

extern char** environ;

namespace razoriv {
namespace {

using test::LauncherHome;
using test::PrivateSessionBus;
using test::shell_output;
using test::start_launcher;
using test::stop;
using test::wait_for_end;

std::string launcher_window_of(pid_t pid) {
  return shell_output("timeout 10 xdotool search --sync --onlyvisible --pid " + std::to_string(pid) +
                      " --name '^Razoriv Launcher$' | head -n 1");
}

TEST(SingleInstance, SecondStartPresentsTheRunningWindowAndExitsZero) {
  if (shell_output("command -v xdotool").empty()) GTEST_FAIL() << "xdotool is needed: scripts/install-deps.sh --tests";
  PrivateSessionBus bus;
  ASSERT_TRUE(bus.running());
  LauncherHome home;
  const pid_t first = start_launcher({"--settings", home.settings.string()});
  ASSERT_GT(first, 0);
  const bool ready = home.wait_until_ready();
  const std::string launcher_window = launcher_window_of(first);

  // Another window takes the focus, as when the player went on elsewhere.
  GtkWidget* elsewhere = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(elsewhere), 200, 200);
  gtk_window_set_title(GTK_WINDOW(elsewhere), ("Elsewhere " + std::to_string(::getpid())).c_str());
  gtk_widget_show(elsewhere);
  spin_until([&] { return gtk_widget_get_mapped(elsewhere); });
  // The map request leaves this process now, before xdotool looks for it.
  gdk_display_sync(gdk_display_get_default());
  const std::string elsewhere_id = shell_output("timeout 10 xdotool search --sync --onlyvisible --name '^Elsewhere " +
                                                std::to_string(::getpid()) + "$' | head -n 1");
  shell_output("timeout 10 xdotool windowfocus --sync " + elsewhere_id);
  const std::string focus_before = shell_output("xdotool getwindowfocus");

  const pid_t second = start_launcher({"--settings", home.settings.string()});
  const int second_status = second > 0 ? wait_for_end(second) : -2;
  const bool presented = test::wait_until(
      [&] { return !launcher_window.empty() && shell_output("xdotool getwindowfocus") == launcher_window; },
      std::chrono::seconds(10));
  const bool first_still_runs = ::waitpid(first, nullptr, WNOHANG) == 0;
  stop(first);
  gtk_widget_destroy(elsewhere);

  ASSERT_TRUE(ready) << test::slurp(home.log);
  ASSERT_FALSE(launcher_window.empty());
  ASSERT_EQ(focus_before, elsewhere_id);
  EXPECT_EQ(second_status, 0);
  EXPECT_TRUE(presented) << "focus: " << shell_output("xdotool getwindowfocus") << ", launcher: " << launcher_window;
  EXPECT_TRUE(first_still_runs);
}

struct DesktopActionCase {
  const char* name;
  // Whether a launcher runs already when the action is asked for.
  bool launcher_running;
  const char* option;
  // The page's log line when it takes the action.
  const char* started_line;
};
void PrintTo(const DesktopActionCase& c, std::ostream* os) { *os << c.name; }

class DesktopAction : public ::testing::TestWithParam<DesktopActionCase> {};

// The desktop file's Play and Quick Play: the page does what its button does,
// once its start-up is over, whether the launcher ran already or not.
TEST_P(DesktopAction, ReachesThePage) {
  const DesktopActionCase& action = GetParam();
  PrivateSessionBus bus;
  ASSERT_TRUE(bus.running());
  LauncherHome home;
  test::FakeJava java;
  test::spit(home.home.data_dir() / "client.jar", std::string("PK\x03\x04", 4) + "client");

  pid_t running = -1;
  bool ready = true;
  if (action.launcher_running) {
    running = start_launcher({"--settings", home.settings.string()});
    ASSERT_GT(running, 0);
    ready = home.wait_until_ready();
  }
  const pid_t asked = start_launcher({"--settings", home.settings.string(), action.option});
  ASSERT_GT(asked, 0);
  int asked_status = 0;
  if (action.launcher_running) {
    asked_status = wait_for_end(asked);
  } else {
    running = asked;
  }
  const bool reached = test::wait_until(
      [&] { return test::slurp(home.log).find(action.started_line) != std::string::npos; }, std::chrono::seconds(45));
  const bool game_started = std::string(action.option) != "--play" || java.wait_for_run("").has_value();
  stop(running);

  ASSERT_TRUE(ready) << test::slurp(home.log);
  EXPECT_EQ(asked_status, 0);
  EXPECT_TRUE(reached) << test::slurp(home.log);
  EXPECT_TRUE(game_started) << test::slurp(home.log);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DesktopAction,
    ::testing::Values(DesktopActionCase{"play_in_the_running_launcher", true, "--play", "Desktop action: play\n"},
                      DesktopActionCase{"play_starting_the_launcher", false, "--play", "Desktop action: play\n"},
                      // No character is marked for Quick Play, so its button may not be
                      // pressed: the page says so instead.
                      DesktopActionCase{"quick_play_in_the_running_launcher", true, "--quick-play",
                                        "Desktop action: quick-play not possible now\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace razoriv
