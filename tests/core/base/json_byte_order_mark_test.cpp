// A byte-order mark is not white space: documents that start with one are
// read as any unreadable document of their kind.

#include <gtest/gtest.h>

#include "base/json_read.hpp"
#include "commands/command_dispatch.hpp"
#include "http_test_server.hpp"
#include "test_env.hpp"

namespace razoriv {
namespace {

const std::string kMark = "\xEF\xBB\xBF";

TEST(JsonByteOrderMark, RefusedByEveryReaderAndCommand) {
  EXPECT_FALSE(parse_strict(kMark + "{}"));
  EXPECT_FALSE(parse_passthrough(kMark + "{}"));
  EXPECT_TRUE(parse_strict(" \n{}\t"));

  test::TempHome home;
  test::spit(home.settings_dir() / "config.json", kMark + R"({"closeOnLaunch": true, "autoUpdate": false, "closeDelay": 2})");
  test::HttpTestServer site([](httplib::Server& s) {
    s.Get("/api/updates/latest", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kMark + R"({"success": true})", "application/json");
    });
    s.Get("/api/launcher/config", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kMark + R"({"client": {"manifest_url": "http://127.0.0.1:1/moved.json"}})", "application/json");
    });
    s.Get("/manifest.json", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"latest": {"standalone": "1.2.0"}, "files": []})", "application/json");
    });
  });
  Context context{.settings = build_settings()};
  context.settings.site_base_url = site.base_url();

  auto config = dispatch_here("get_config", json(), context);
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->dump(), R"({"closeOnLaunch":false,"autoUpdate":true,"closeDelay":5})");

  auto news = dispatch_here("fetch_updates", json(), context);
  ASSERT_FALSE(news) << news->dump();
  EXPECT_TRUE(news.error().starts_with("Failed to parse response: ")) << news.error();

  // The configuration is the default record, so the built-in manifest
  // address is asked, not the one it names.
  auto check = dispatch_here("check_for_updates", json::object(), context);
  ASSERT_TRUE(check) << check.error();
  EXPECT_EQ((*check)["version"], "1.2.0");
}

}  // namespace
}  // namespace razoriv
