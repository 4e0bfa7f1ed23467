// The page's right-click menu in the real web view: a left press on a
// disabled control hides it, though such a control gets no click event.

#include <gtest/gtest.h>

#include <string>

#include "launcher_page.hpp"
#include "test_env.hpp"
#include "x_pointer.hpp"

namespace razoriv {
namespace {

TEST(MenuPress, ALeftPressOnADisabledControlHidesTheMenu) {
  test::TempHome home;
  Context context{.settings = test::closed_port_settings()};
  auto window = open_launcher_page(context, command_table());
  ASSERT_NE(window, nullptr);
  WebKitWebView* view = window->web_view();
  ASSERT_TRUE(spin_until([&] { return gtk_widget_get_allocated_width(GTK_WIDGET(view)) == 1280; }));
  // The page's handlers are in place once its start-up has run its course
  // (the update check fails at once: every site address is a closed port).
  ASSERT_TRUE(spin_until([&] {
    return run_js(view, "return document.getElementById('status').textContent.includes('Ready to play');") == "true";
  }));

  // Quick Play is disabled with no character marked; the menu stands open.
  const std::string where = run_js(view, R"(
    const button = document.getElementById('quickPlayButton');
    if (!button.disabled) return 'enabled';
    window.__clicks = 0;
    button.addEventListener('click', () => { window.__clicks += 1; });
    document.getElementById('contextMenu').hidden = false;
    const r = button.getBoundingClientRect();
    return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];)");
  ASSERT_NE(where, "\"enabled\"");
  const auto comma = where.find(',');
  const int x = std::stoi(where.substr(1, comma - 1));
  const int y = std::stoi(where.substr(comma + 1));

  x_click(gtk_widget_get_window(GTK_WIDGET(view)), x, y);
  EXPECT_TRUE(spin_until([&] { return run_js(view, "return document.getElementById('contextMenu').hidden;") == "true"; },
                         std::chrono::seconds(10)));
  // The control itself stays untouched.
  EXPECT_EQ(run_js(view, "return window.__clicks;"), "0");
}

}  // namespace
}  // namespace razoriv
