// A game client that dies at start, seen through the launcher's own page, web
// view and back end: the page must end up saying the launch failed.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "fake_java.hpp"
#include "launcher_window.hpp"
#include "test_env.hpp"
#include "web_view_driver.hpp"

namespace razoriv {
namespace {

TEST(EarlyExit, AClientThatDiesAtStartIsAFailedLaunchOnThePage) {
  test::TempHome home;
  test::FakeJava java;
  // No character is stored, so the client is started without a user name.
  java.plan("", "echo 'Error: Could not create the Java Virtual Machine.' >&2; exit 1");
  test::spit(home.data_dir() / "client.jar", std::string("PK\x03\x04", 4) + "client");

  // Every address of the page stays on this machine and is refused at once.
  Context context{.settings = build_settings()};
  context.settings = apply_settings_overrides(context.settings, {{"site_base_url", "http://127.0.0.1:9"},
                                                                 {"second_site_base_url", "http://127.0.0.1:9"},
                                                                 {"cdn_base_url", "http://127.0.0.1:9"},
                                                                 {"forum_base_url", "http://127.0.0.1:9"}})
                         .value();
  auto window = LauncherWindow::create(context);
  ASSERT_TRUE(window) << window.error();
  window.value()->show_and_load();
  WebKitWebView* view = window.value()->web_view();
  const std::string status = "return document.getElementById('status').textContent;";

  ASSERT_TRUE(spin_until([&] { return run_js(view, "return !document.getElementById('playButton').disabled;") == "true"; },
                         std::chrono::seconds(60)))
      << run_js(view, status);
  run_js(view, "document.getElementById('playButton').click(); return null;");

  const std::string failed = "\"Launch failed: Client exited with status 1 \u2014 see client-launch.log\"";
  ASSERT_TRUE(spin_until([&] { return run_js(view, status) == failed; }, std::chrono::seconds(60)))
      << run_js(view, status);
  EXPECT_EQ(run_js(view, "return document.getElementById('playButtonText').textContent;"), "\"PLAY\"");

  // Both the back end's own line and the page's failure are in the log.
  const auto log = home.data_dir() / "launcher.log";
  ASSERT_TRUE(spin_until([&] {
    return test::slurp(log).find("[ERROR] Launch failed: Client exited with status 1") != std::string::npos;
  }));
  EXPECT_NE(test::slurp(log).find("Client process exited early with code 1 \u2014 see client-launch.log\n"),
            std::string::npos);
  EXPECT_EQ(test::slurp(home.data_dir() / "client-launch.log"), "Error: Could not create the Java Virtual Machine.\n");
}

}  // namespace
}  // namespace razoriv
