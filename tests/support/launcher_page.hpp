#pragma once

// Opens the launcher's window on its own page, with a command table of the
// test's choosing, and waits until the page has loaded.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <span>

#include "closed_port_settings.hpp"
#include "launcher_window.hpp"
#include "test_env.hpp"
#include "web_view_driver.hpp"

namespace razoriv {

// Null (with a test failure) when the window cannot be made or the page
// does not load. `before_load` sees the web view before the page is asked for.
inline std::unique_ptr<LauncherWindow> open_launcher_page(Context& context, std::span<const Command> commands,
                                                          const std::function<void(WebKitWebView*)>& before_load = {}) {
  auto created = LauncherWindow::create(context, commands);
  EXPECT_TRUE(created) << (created ? "" : created.error());
  if (!created) return nullptr;
  std::unique_ptr<LauncherWindow> window = std::move(*created);
  bool loaded = false;
  const gulong handler = g_signal_connect(window->web_view(), "load-changed",
                                          G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer flag) {
                                            if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(flag) = true;
                                          }),
                                          &loaded);
  if (before_load) before_load(window->web_view());
  window->show_and_load();
  const bool in_time = spin_until([&] { return loaded; });
  g_signal_handler_disconnect(window->web_view(), handler);
  EXPECT_TRUE(in_time) << "the page did not load";
  return in_time ? std::move(window) : nullptr;
}

// One window for a whole test suite, in a throw-away home: a suite opens it
// in SetUpTestSuite with its own command table and closes it in
// TearDownTestSuite; its tests look at the page through view().
class SharedLauncherPage : public ::testing::Test {
 protected:
  static void open_page(std::span<const Command> commands) {
    home_ = new test::TempHome();
    context_ = new Context{.settings = test::closed_port_settings()};
    window_ = open_launcher_page(*context_, commands).release();
    ASSERT_NE(window_, nullptr);
  }
  static void close_page() {
    delete window_;
    delete context_;
    delete home_;
    window_ = nullptr;
    context_ = nullptr;
    home_ = nullptr;
  }
  static WebKitWebView* view() { return window_->web_view(); }

  static inline test::TempHome* home_ = nullptr;
  static inline Context* context_ = nullptr;
  static inline LauncherWindow* window_ = nullptr;
};

}  // namespace razoriv
