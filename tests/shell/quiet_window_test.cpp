// The window as the player meets it: dark from the first frame, and a page
// that hears when nobody is looking at it. Driven under Xvfb without a window
// manager, where focus moves with the X input focus and a hidden window is
// unmapped.

#include <gtest/gtest.h>

#include <string>

#include "launcher_page.hpp"
#include "test_env.hpp"

namespace razoriv {
namespace {

// Colours as 8-bit channels: the web view keeps its colour in its own
// precision, so exact floating-point equality says nothing.
std::string channels(const GdkRGBA& c) {
  auto byte = [](double v) { return std::to_string(static_cast<int>(v * 255.0 + 0.5)); };
  return byte(c.red) + "," + byte(c.green) + "," + byte(c.blue) + "," + byte(c.alpha);
}

class QuietWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    context_ = std::make_unique<Context>(Context{.settings = test::closed_port_settings()});
    window_ = open_launcher_page(*context_, command_table());
    ASSERT_NE(window_, nullptr);
    // The page records what it hears, in order.
    ASSERT_EQ(run_js(view(), R"(
      window.__heard = [];
      window.addEventListener('blur', () => window.__heard.push('blur'));
      window.addEventListener('focus', () => window.__heard.push('focus'));
      document.addEventListener('visibilitychange', () => window.__heard.push(document.visibilityState));
      return true;)"),
              "true");
  }

  WebKitWebView* view() const { return window_->web_view(); }

  std::string heard() { return run_js(view(), "return window.__heard.join(' ');"); }
  bool quiet() { return run_js(view(), "return document.documentElement.classList.contains('quiet');") == "true"; }

  bool page_has_focus() { return run_js(view(), "return document.hasFocus();") == "true"; }

  test::TempHome home_;
  std::unique_ptr<Context> context_;
  std::unique_ptr<LauncherWindow> window_;
};

TEST_F(QuietWindowTest, WindowAndWebViewStartWithTheThemeBackground) {
  GdkRGBA expected{};
  ASSERT_TRUE(gdk_rgba_parse(&expected, kThemeBackground));
  GdkRGBA view_colour{};
  webkit_web_view_get_background_color(view(), &view_colour);
  EXPECT_EQ(channels(view_colour), channels(expected));

  GdkRGBA window_colour{};
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_style_context_get_background_color(gtk_widget_get_style_context(GTK_WIDGET(window_->window())),
                                         GTK_STATE_FLAG_NORMAL, &window_colour);
  G_GNUC_END_IGNORE_DEPRECATIONS
  EXPECT_EQ(channels(window_colour), channels(expected));
  // The page's own background is the same colour.
  EXPECT_EQ(run_js(view(), "return getComputedStyle(document.body).backgroundColor;"), "\"rgb(7, 6, 9)\"");
}

TEST_F(QuietWindowTest, PageGoesQuietWhenAnotherWindowTakesTheFocus) {
  ASSERT_TRUE(spin_until([&] { return page_has_focus(); }, std::chrono::seconds(10))) << "never focused at start";
  EXPECT_FALSE(quiet());

  GtkWidget* other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(other), 200, 100);
  gtk_widget_show_all(other);
  gtk_window_present(GTK_WINDOW(other));
  ASSERT_TRUE(spin_until([&] { return quiet(); }, std::chrono::seconds(10))) << heard();
  EXPECT_NE(heard().find("blur"), std::string::npos) << heard();

  gtk_window_present(window_->window());
  ASSERT_TRUE(spin_until([&] { return !quiet(); }, std::chrono::seconds(10))) << heard();
  EXPECT_NE(heard().find("blur focus"), std::string::npos) << heard();
  gtk_widget_destroy(other);
}

TEST_F(QuietWindowTest, PageGoesQuietWhileTheWindowIsHidden) {
  gtk_widget_hide(GTK_WIDGET(window_->window()));
  ASSERT_TRUE(spin_until([&] { return quiet(); }, std::chrono::seconds(10))) << heard();
  EXPECT_NE(heard().find("hidden"), std::string::npos) << heard();

  gtk_window_present(window_->window());
  ASSERT_TRUE(spin_until([&] { return !quiet(); }, std::chrono::seconds(10))) << heard();
  EXPECT_NE(heard().find("visible"), std::string::npos) << heard();
}

}  // namespace
}  // namespace razoriv
