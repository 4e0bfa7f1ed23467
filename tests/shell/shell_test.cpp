// The real window and WebKitGTK web view, driven under Xvfb.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "commands/command_dispatch.hpp"
#include "launcher_page.hpp"
#include "test_env.hpp"

namespace razoriv {
namespace {

// Emits three "download-progress" events with steps 0, 1 and 2, then waits 50 ms before returning
// `text` as a JSON string. AsyncCommandRepliesAfterItsEventsInOrder expects all three steps in
// `seen` by the time the reply arrives.
Result<ordered_json> slow_echo(Context& context, const std::string& text) {
  for (int i = 0; i < 3; ++i) context.emit("download-progress", ordered_json{{"step", i}});
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return ordered_json(text);
}

// Copies the launcher's own command table and appends test_async_echo, which runs as an async
// task, takes one string argument under the key "text" and hands it to slow_echo.
std::vector<Command> test_commands() {
  std::vector<Command> table(command_table().begin(), command_table().end());
  table.push_back(make_command<std::string>("test_async_echo", RunMode::async_task, {"text"}, &slow_echo));
  return table;
}

class ShellTest : public SharedLauncherPage {
 protected:
  static void SetUpTestSuite() {
    // Static, so the table is built once and outlives this call for the page opened from it.
    static auto table = test_commands();
    open_page(table);
  }
  static void TearDownTestSuite() { close_page(); }
};

// Command names must match exactly: 'Get_Config' differs from the real name only in case and is
// reported not found. save_config with an empty object fails on its required key `config`.
TEST_F(ShellTest, BridgeAnswersCommands) {
  EXPECT_EQ(run_js(view(), "return await window.launcherBridge.invoke('get_launcher_version');"), "\"1.4.2\"");
  EXPECT_EQ(run_js(view(), "return await window.launcherBridge.invoke('Get_Config');"),
            "error: command Get_Config not found");
  EXPECT_EQ(run_js(view(), "return await window.launcherBridge.invoke('save_config', {});"),
            "error: invalid args `config` for command `save_config`: command save_config missing required key config");
}

TEST_F(ShellTest, AsyncCommandRepliesAfterItsEventsInOrder) {
  const std::string result = run_js(view(), R"(
    const seen = [];
    const stop = window.launcherBridge.listen('download-progress', (e) => seen.push(e.payload.step));
    const value = await window.launcherBridge.invoke('test_async_echo', { text: 'hi' });
    stop();
    return { value, seen };)");
  EXPECT_EQ(result, R"({"value":"hi","seen":[0,1,2]})");
}

TEST_F(ShellTest, ServesThePageWithItsPolicy) {
  // run_js returns JSON, so the meta tag's content is compared with the policy dumped as a JSON
  // string. Each of the three paths must answer 200 with the same policy header, text/html and a
  // body containing "<html".
  const std::string policy = content_security_policy(context_->settings);
  EXPECT_EQ(run_js(view(), "return document.querySelector('meta[http-equiv=\"Content-Security-Policy\"]').content;"),
            ordered_json(policy).dump());
  for (const char* path : {"/", "/settings", "/index.html"}) {
    const std::string result = run_js(view(), std::string("const r = await fetch('") + path +
                                                  "'); const t = await r.text(); return [r.status, "
                                                  "r.headers.get('Content-Security-Policy'), r.headers.get('Content-Type'), "
                                                  "t.includes('<html')];");
    EXPECT_EQ(result, ordered_json::array({200, policy, "text/html", true}).dump()) << path;
  }
}

TEST_F(ShellTest, WindowIsBorderless1280x720) {
  GtkWindow* window = window_->window();
  EXPECT_FALSE(gtk_window_get_decorated(window));
  EXPECT_FALSE(gtk_window_get_resizable(window));
  EXPECT_STREQ(gtk_window_get_title(window), "Razoriv Launcher");
  // The window's allocation may not be settled when the test starts, so the width is polled for up
  // to 5 s. The height is read only once the width reaches 1280.
  ASSERT_TRUE(spin_until([&] { return gtk_widget_get_allocated_width(GTK_WIDGET(window)) == 1280; },
                         std::chrono::seconds(5)));
  EXPECT_EQ(gtk_widget_get_allocated_height(GTK_WIDGET(window)), 720);
  GdkPixbuf* icon = gtk_window_get_icon(window);
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(icon), 32);
  EXPECT_EQ(run_js(view(), "return [window.innerWidth, window.innerHeight];"), "[1280,720]");
}

// The test session renders without compositing, as players do whose
// machines paint a blank window otherwise.
TEST_F(ShellTest, EmberDriftStepsWhenRenderingInSoftware) {
  // The session must export WEBKIT_DISABLE_COMPOSITING_MODE. Under it, the ember animation runs as
  // 12 discrete steps over 12 s.
  ASSERT_NE(std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE"), nullptr);
  EXPECT_EQ(run_js(view(), "const s = getComputedStyle(document.querySelector('.storm-embers i'));"
                           "return [s.animationName, s.animationDuration, s.animationTimingFunction];"),
            R"js(["ember-drift","12s","steps(12)"])js");
}

// Runs the launcher binary with a changed environment; returns its exit
// status and standard error.
std::pair<int, std::string> run_launcher_process(const std::string& env_prefix, const std::string& arguments = "") {
  // Redirections apply left to right: stderr is first pointed at the pipe, then stdout goes to
  // /dev/null, so the pipe carries only standard error. timeout ends a launcher that hangs after
  // 20 s.
  const std::string command = env_prefix + " timeout 20 " RAZORIV_LAUNCHER " " + arguments + " 2>&1 >/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string output;
  std::array<char, 512> buffer{};
  while (size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), n);
  const int status = ::pclose(pipe);
  // A launcher killed by a signal reports -1.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

TEST(LauncherProcess, FailsWithoutADisplay) {
  test::TempDir home;
  // Both X11 and Wayland display variables are removed, and HOME is an empty temporary directory.
  auto [status, output] = run_launcher_process("env -u DISPLAY -u WAYLAND_DISPLAY HOME=" + home.path().string());
  EXPECT_NE(status, 0);
  EXPECT_NE(output.find("display"), std::string::npos) << output;
}

TEST(LauncherProcess, FailsWhenTheWebViewDataDirectoryCannotBeMade) {
  test::TempDir home;
  // A regular file sits where XDG_DATA_HOME must be a directory, so the web view's data directory
  // beneath it cannot be created. The error is expected to name com.razoriv.launcher.
  test::spit(home.path() / "blocker", "a file where a directory must go");
  auto [status, output] =
      run_launcher_process("HOME=" + home.path().string() + " XDG_DATA_HOME=" + (home.path() / "blocker").string());
  EXPECT_NE(status, 0);
  EXPECT_NE(output.find("com.razoriv.launcher"), std::string::npos) << output;
}

struct RefusedStart {
  const char* name;
  const char* arguments;
  const char* settings;  // written to the file named "settings.json"; nullptr: no file
  int status;
  const char* message;
};

class LauncherRefusesToStart : public ::testing::TestWithParam<RefusedStart> {};

// A bad command line or settings file stops the launcher before any window,
// and says why.
TEST_P(LauncherRefusesToStart, WithAMessageAndNoWindow) {
  const auto& c = GetParam();
  test::TempDir home;
  if (c.settings) test::spit(home.path() / "settings.json", c.settings);
  std::string arguments = c.arguments;
  // "SETTINGS" is 8 characters, replaced by the temporary file's path. For example, "--settings
  // SETTINGS" becomes "--settings <home>/settings.json", whether or not the file was written.
  if (auto at = arguments.find("SETTINGS"); at != std::string::npos) {
    arguments.replace(at, 8, (home.path() / "settings.json").string());
  }
  auto [status, output] =
      run_launcher_process("env -u WEBKIT_INSPECTOR_SERVER HOME=" + home.path().string(), arguments);
  EXPECT_EQ(status, c.status) << output;
  EXPECT_NE(output.find(c.message), std::string::npos) << output;
  // This data directory under HOME is the one a built window creates, so its absence shows no
  // window was made.
  EXPECT_FALSE(std::filesystem::exists(home.path() / ".local/share/com.razoriv.launcher")) << "a window was built";
}

// Each case's `name` becomes its test name suffix, for example
// Cases/LauncherRefusesToStart.WithAMessageAndNoWindow/unknown_setting.
INSTANTIATE_TEST_SUITE_P(
    Cases, LauncherRefusesToStart,
    ::testing::Values(
        RefusedStart{"unknown_option", "--verbose", nullptr, 2,
                     "unknown argument `--verbose`\nusage: razoriv-launcher"},
        RefusedStart{"missing_settings_file", "--settings SETTINGS", nullptr, 1,
                     "cannot start: Failed to read settings file: "},
        RefusedStart{"settings_not_json", "--settings SETTINGS", "{\"site_base_url\": }", 1,
                     "cannot start: Failed to parse settings file: "},
        RefusedStart{"unknown_setting", "--settings SETTINGS", "{\"cdn\": \"http://127.0.0.1:1\"}", 1,
                     "cannot start: unknown setting `cdn`"},
        // The file's bytes as \xNN, not raw on the terminal.
        RefusedStart{"settings_not_utf8", "--settings SETTINGS", "{\"site_base_url\": \"http://caf\xE9.example\"}", 1,
                     "ill-formed UTF-8 byte; last read: '\"http://caf\\xE9.'"},
        RefusedStart{"automation_without_driver", "--automation", nullptr, 1, "--automation is for WebKitWebDriver"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace razoriv

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests happens at build time, where there may be no display.
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  // Without a display GTK cannot start, so the suite stops with status 1 before running any test.
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "shell tests need a display (run them under xvfb-run)\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}
