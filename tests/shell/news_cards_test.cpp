// The launcher's own page, web view and back end together: news from a
// server on 127.0.0.1 become cards with their pictures, and a click on a card
// reaches the system opener.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "http_test_server.hpp"
#include "launcher_window.hpp"
#include "test_env.hpp"
#include "web_view_driver.hpp"

namespace razoriv {
namespace {

TEST(NewsCards, ShowPicturesFromTheSiteAndOpenTheirPost) {
  const std::string png = test::slurp(RAZORIV_SOURCE_DIR "/icons/32x32.png");
  ASSERT_FALSE(png.empty());
  std::string base;
  test::HttpTestServer server([&](httplib::Server& s) {
    s.Get("/api/updates/latest", [&](const httplib::Request&, httplib::Response& r) {
      const std::string feed = R"({"success": true, "updates": [
        {"id": 1, "title": "Storm Season", "slug": "storm season \"one\"", "excerpt": "Embers fall.",
         "date": "2025-11-05T23:21:24+00:00", "featured_image": ")" + base + R"(/pictures/storm.png"}]})";
      r.set_content(feed, "application/json");
    });
    s.Get("/pictures/storm.png", [&](const httplib::Request&, httplib::Response& r) { r.set_content(png, "image/png"); });
  });
  base = server.base_url();

  test::TempHome home;
  const auto bin = home.dir.path() / "bin";
  test::spit(bin / "xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > \"" + (home.dir.path() / "opened").string() + "\"\n");
  ::chmod((bin / "xdg-open").c_str(), 0755);
  home.env.set("PATH", bin.string() + ":" + std::getenv("PATH"));

  // The news and pictures come from the test server; the card's post address
  // stays on the built-in site, allowed here as the second site.
  Context context{.settings = build_settings()};
  context.settings = apply_settings_overrides(context.settings, {{"site_base_url", base},
                                                                 {"second_site_base_url", "https://razoriv.com"},
                                                                 {"cdn_base_url", base},
                                                                 {"forum_base_url", base}})
                         .value();
  auto window = LauncherWindow::create(context);
  ASSERT_TRUE(window) << window.error();
  window.value()->show_and_load();
  WebKitWebView* view = window.value()->web_view();

  ASSERT_TRUE(spin_until([&] {
    return run_js(view, "const img = document.querySelector('.update-card img');"
                        "return !!img && img.complete && img.naturalWidth > 0;") == "true";
  })) << run_js(view, "return document.querySelector('.update-cards').innerHTML;");
  EXPECT_EQ(run_js(view, "return document.querySelector('.update-card h4').textContent;"), "\"Storm Season\"");

  run_js(view, "document.querySelector('.update-card').click(); return null;");
  const auto opened = home.dir.path() / "opened";
  ASSERT_TRUE(spin_until([&] { return std::filesystem::exists(opened) && !test::slurp(opened).empty(); }));
  EXPECT_EQ(test::slurp(opened), "https://razoriv.com/updates/storm season \"one\"");
}

}  // namespace
}  // namespace razoriv
