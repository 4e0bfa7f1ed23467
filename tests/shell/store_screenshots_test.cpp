// The two pictures of the software-centre page (packaging/screenshots), taken
// from the real window: tools/take-store-screenshots.sh runs this with
// RAZORIV_SCREENSHOT_DIR set. Without it there is nothing to do.

#include <cairo.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "launcher_page.hpp"

namespace razoriv {
namespace {

namespace fs = std::filesystem;

bool save_snapshot(WebKitWebView* view, const fs::path& file) {
  struct Taken {
    cairo_surface_t* surface = nullptr;
    bool done = false;
  } taken;
  webkit_web_view_get_snapshot(
      view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* taken = static_cast<Taken*>(data);
        taken->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        taken->done = true;
      },
      &taken);
  if (!spin_until([&] { return taken.done; }) || !taken.surface) return false;
  const bool written = cairo_surface_write_to_png(taken.surface, file.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(taken.surface);
  return written;
}

TEST(StoreScreenshots, MainWindowAndSettings) {
  const char* dir = std::getenv("RAZORIV_SCREENSHOT_DIR");
  if (!dir) GTEST_SKIP() << "RAZORIV_SCREENSHOT_DIR names where the pictures go";
  test::TempHome home;
  Context context{.settings = test::closed_port_settings()};
  auto window = open_launcher_page(context, command_table());
  ASSERT_NE(window, nullptr);
  WebKitWebView* view = window->web_view();
  // The start-up sequence has ended when Play is offered.
  ASSERT_TRUE(
      spin_until([&] { return run_js(view, "return document.getElementById('playButton').disabled;") == "false"; },
                 std::chrono::seconds(60)));
  // The backdrop's animation settles into a frame.
  spin_until([] { return false; }, std::chrono::seconds(2));
  EXPECT_TRUE(save_snapshot(view, fs::path(dir) / "main-window.png"));
  run_js(view, "document.getElementById('settingsButton').click(); return true;");
  ASSERT_TRUE(
      spin_until([&] { return run_js(view, "return document.getElementById('settingsModal').open;") == "true"; }));
  spin_until([] { return false; }, std::chrono::seconds(1));
  EXPECT_TRUE(save_snapshot(view, fs::path(dir) / "settings.png"));
}

}  // namespace
}  // namespace razoriv
