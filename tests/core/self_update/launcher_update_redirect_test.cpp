// Redirects met by the installer download: every hop must stay on the
// allowed hosts, and a hop off them is refused before its host is asked
// anything. The allowed host here is "127.0.0.1"; "localhost" names the same
// machine but is not on the list. The digest given never matches, so an
// installer that does arrive ends the command at the digest check instead of
// ending the test process.

#include <gtest/gtest.h>

#include <atomic>

#include "commands/command_dispatch.hpp"
#include "http_test_server.hpp"
#include "test_env.hpp"

namespace razoriv {
namespace {

namespace fs = std::filesystem;

const std::string kInstaller = "#!/bin/sh\necho installing\n";
// The published address was allowed; the message names where the site sent it.
const std::string kRedirected = "Launcher download was redirected to a host that is not allowed: ";
const std::string kMismatch = "Launcher hash mismatch. Expected 00, got ";

struct RedirectCase {
  const char* name;
  // Where the published address redirects to; {other} is the second
  // server's port.
  std::string location;
  std::string message_start;
  int other_requests;  // what the second server saw
};
void PrintTo(const RedirectCase& c, std::ostream* os) { *os << c.name; }

class InstallerRedirects : public ::testing::TestWithParam<RedirectCase> {
 protected:
  test::TempHome home;
  test::TempDir tmp;
  test::ScopedEnv env;
  std::atomic<int> other_requests{0};
  // Answers under any name; it records every request that reaches it.
  test::HttpTestServer other{[this](httplib::Server& s) {
    s.Get(".*", [this](const httplib::Request&, httplib::Response& res) {
      ++other_requests;
      res.set_content(kInstaller, "application/octet-stream");
    });
  }};
  std::string location;
  test::HttpTestServer site{[this](httplib::Server& s) {
    s.Get("/download/linux/ZazivevAdizeroz-1.5.0.AppImage",
          [this](const httplib::Request&, httplib::Response& res) { res.set_redirect(location); });
    s.Get("/files/installer", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kInstaller, "application/octet-stream");
    });
    s.Get("/via-localhost", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("http://localhost:" + std::to_string(other.port()) + "/files/installer");
    });
    // Hops left in the path: /chain/10 is ten redirects away from the file.
    s.Get(R"(/chain/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      const int left = std::stoi(req.matches[1]);
      res.set_redirect(left == 0 ? "/files/installer" : "/chain/" + std::to_string(left - 1));
    });
  }};

  void SetUp() override { env.set("TMPDIR", tmp.path().string()); }
};

TEST_P(InstallerRedirects, EveryHopStaysOnTheAllowedHosts) {
  const auto& c = GetParam();
  location = c.location;
  if (auto at = location.find("{other}"); at != std::string::npos) {
    location.replace(at, 7, std::to_string(other.port()));
  }
  Context context{.settings = build_settings()};
  context.settings.self_update = true;  // also in a build made with self-update off
  context.settings.site_base_url = site.base_url();
  context.settings.launcher_download_hosts = {"127.0.0.1"};
  const json info = {{"updateAvailable", true},
                     {"currentVersion", "1.4.2"},
                     {"latestVersion", "1.5.0"},
                     {"mandatory", false},
                     {"changelog", ""},
                     {"downloadUrl", site.url("/download/linux/ZazivevAdizeroz-1.5.0.AppImage")},
                     {"hash", "00"}};
  auto result = dispatch_here("download_launcher_update", json{{"updateInfo", info}}, context);
  ASSERT_FALSE(result) << result->dump();
  EXPECT_TRUE(result.error().starts_with(c.message_start)) << result.error();
  const bool refused = c.message_start.starts_with(kRedirected);
  if (refused) {
    EXPECT_EQ(result.error(), c.message_start);
  }
  EXPECT_EQ(other_requests.load(), c.other_requests);
  EXPECT_FALSE(fs::exists(tmp.path() / "razoriv-launcher-update")) << "nothing is saved";
  const std::string log = test::slurp(home.data_dir() / "launcher.log");
  EXPECT_EQ(log.find("Ignoring redirect off the allowed hosts for self-update: ") != std::string::npos,
            refused)
      << log;
}

INSTANTIATE_TEST_SUITE_P(
    Table, InstallerRedirects,
    ::testing::Values(
        RedirectCase{"to_a_host_off_the_list", "http://localhost:{other}/files/installer", kRedirected + "localhost", 0},
        RedirectCase{"host_in_capitals", "HTTP://LOCALHOST:{other}/files/installer", kRedirected + "LOCALHOST", 0},
        RedirectCase{"allowed_host_as_user_information", "http://127.0.0.1@localhost:{other}/files/installer",
                     kRedirected + "localhost", 0},
        RedirectCase{"scheme_relative", "//localhost:{other}/files/installer", kRedirected + "localhost", 0},
        RedirectCase{"off_the_list_on_the_second_hop", "/via-localhost", kRedirected + "localhost", 0},
        RedirectCase{"to_another_scheme", "file:///etc/passwd", kRedirected + "file:///etc/passwd", 0},
        RedirectCase{"allowed_host_other_port", "http://127.0.0.1:{other}/files/installer", kMismatch, 1},
        RedirectCase{"same_server_relative", "/files/installer", kMismatch, 0},
        // The first redirect plus nine more, then plus ten more.
        RedirectCase{"ten_redirects", "/chain/8", kMismatch, 0},
        RedirectCase{"eleven_redirects", "/chain/9", "Download failed: Maximum (10) redirects followed", 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace razoriv
