// Addresses the site writes with spaces in them are fetched as a browser
// would fetch them (space as %20), for requests and the download-host rule
// alike.

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "base/web_address.hpp"
#include "cache_zip_fixture.hpp"
#include "commands/command_dispatch.hpp"
#include "http_test_server.hpp"
#include "self_update/download_url_check.hpp"
#include "test_env.hpp"

namespace razoriv {
namespace {

// Each case pairs an address with what request_address should yield: a space in the path or the
// query becomes %20, an existing %20 is kept as it is rather than encoded again, and a space in
// the host gives std::nullopt, meaning no request is made.
TEST(AddressWithSpaces, ReadAsABrowserWould) {
  struct Case {
    const char* url;
    std::optional<std::string> request;
  };
  const Case cases[] = {
      {"https://razoriv.com/my cache.zip", "https://razoriv.com/my%20cache.zip"},
      {"https://razoriv.com/a b?v=1 2", "https://razoriv.com/a%20b?v=1%202"},
      {"https://razoriv.com/already%20encoded", "https://razoriv.com/already%20encoded"},
      {"https://razo riv.com/x", std::nullopt},
  };
  // Streaming c.url names the failing address, since the loop alone would not say which case
  // broke.
  for (const auto& c : cases) EXPECT_EQ(request_address(c.url), c.request) << c.url;

  // The allowed hosts come from the built-in settings, so this checks the same rule the
  // self-update uses.
  const auto hosts = build_settings().launcher_download_hosts;
  // A space in the file name is accepted, while a space inside the host on the next line is
  // refused.
  EXPECT_TRUE(is_launcher_download_url("https://cdn.razoriv.com/download/linux/Razoriv Launcher-1.5.0.AppImage", hosts));
  EXPECT_FALSE(is_launcher_download_url("https://cdn.razoriv.com x/download/linux/a.AppImage", hosts));
}

// The configuration hands out cache addresses that contain spaces, and both commands must still
// reach those files.
TEST(AddressWithSpaces, CacheAddressesFromTheConfigurationAreFetched) {
  test::TempHome home;
  // The server handler runs on its own threads while the test reads paths at the end, so both
  // sides take this mutex.
  std::mutex mutex;
  std::vector<std::string> paths;
  const std::string archive =
      test::make_cache_zip({{"entries", {test::entry("cache_version.txt", "9"), test::entry("data/a.bin", "abc")}}});
  // Every path is recorded, and anything but the two expected files gets 404, so a badly formed
  // address fails the command.
  test::HttpTestServer site([&](httplib::Server& s) {
    s.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex);
      paths.push_back(req.path);
      if (req.path == "/my files/cache version.txt") {
        res.set_content("9", "text/plain");
      } else if (req.path == "/my files/my cache.zip") {
        res.set_content(archive, "application/zip");
      } else {
        res.status = 404;
      }
    });
  });
  // Set once the server is up, since the configuration names its port.
  test::HttpTestServer config([&](httplib::Server& s) {
    s.Get("/api/launcher/config", [&](const httplib::Request&, httplib::Response& res) {
      res.set_content(json{{"cache",
                            {{"version_url", site.base_url() + "/my files/cache version.txt"},
                             {"download_url", site.base_url() + "/my files/my cache.zip"}}}}
                          .dump(),
                      "application/json");
    });
  });
  // Pointing site_base_url at the config server makes the commands take their cache addresses from
  // its reply.
  Context context{.settings = build_settings()};
  context.settings.site_base_url = config.base_url();

  auto checked = dispatch_here("check_cache_updates", json::object(), context);
  ASSERT_TRUE(checked) << checked.error();
  // "9" can only come from the version file, so this shows that file was reached.
  EXPECT_EQ((*checked)["latestVersion"], "9");
  auto downloaded = dispatch_here("download_cache", json::object(), context);
  ASSERT_TRUE(downloaded) << downloaded.error();
  // The archive was fetched and unpacked into the game folder.
  EXPECT_EQ(test::slurp(home.game_dir() / "data/a.bin"), "abc");
  std::lock_guard lock(mutex);
  // Exactly two requests, in this order, with no retry or stray path.
  EXPECT_EQ(paths, (std::vector<std::string>{"/my files/cache version.txt", "/my files/my cache.zip"}));
}

}  // namespace
}  // namespace razoriv
