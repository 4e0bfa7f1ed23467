#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <vector>

#include "http_test_server.hpp"
#include "self_update/launcher_update.hpp"
#include "test_env.hpp"

namespace razoriv {
namespace {

constexpr const char* kNotFound = nullptr;

// One site: the configuration and the two release manifests, each either a
// body served with 200 or missing (404).
struct SiteCase {
  const char* name;
  const char* config;
  const char* manifest;
  const char* published;
  const char* marker;  // nullptr: no marker file
  const char* answer;
  std::vector<std::string> log;
  bool manifest_usable = false;  // published.json is then never asked for
};

const char* kFirstRelease = R"({"launcher": {"version": "1.5.0", "mandatory": false, "changelog": "Faster start",
  "platforms": {"windows": {"version": "9.9.9", "url": "https://cdn.razoriv.com/x.exe"},
                "linux": {"version": "1.5.0", "url": "https://cdn.razoriv.com/download/linux/ZazivevAdizeroz-1.5.0.AppImage",
                          "hash": "ab12", "size": 1024}}}})";

const char* kFirstAnswer =
    R"({"updateAvailable":true,"currentVersion":"1.4.2","latestVersion":"1.5.0","mandatory":false,)"
    R"("changelog":"Faster start","downloadUrl":"https://cdn.razoriv.com/download/linux/ZazivevAdizeroz-1.5.0.AppImage",)"
    R"("hash":"ab12","size":1024})";

const char* kPublished = R"({"version": "1.6.0", "changelog": "From the manifest",
  "platforms": {"linux": {"url": "https://downloads.razoriv.com/download/linux/ZazivevAdizeroz.deb", "hash": " cd34 "}}})";

const char* kNoUpdate =
    R"({"updateAvailable":false,"currentVersion":"1.4.2","latestVersion":"1.4.2","mandatory":false,)"
    R"("changelog":"","downloadUrl":null,"hash":null,"size":null})";

std::string check_line(const char* remote, bool url_ok, bool applied, bool available) {
  auto b = [](bool v) { return std::string(v ? "true" : "false"); };
  return "Launcher update check: local=1.4.2, remote=" + std::string(remote) + ", url_ok=" + b(url_ok) +
         ", already_applied=" + b(applied) + ", update_available=" + b(available);
}

const SiteCase kCases[] = {
    {"configured_release", kFirstRelease, kNotFound, kNotFound, nullptr, kFirstAnswer,
     {check_line("1.5.0", true, false, true)}},
    {"marker_names_the_release", kFirstRelease, kNotFound, kNotFound, "1.5.0\n",
     R"({"updateAvailable":false,"currentVersion":"1.4.2","latestVersion":"1.5.0","mandatory":false,)"
     R"("changelog":"Faster start","downloadUrl":"https://cdn.razoriv.com/download/linux/ZazivevAdizeroz-1.5.0.AppImage",)"
     R"("hash":"ab12","size":1024})",
     {check_line("1.5.0", true, true, false)}},
    {"marker_names_another_release", kFirstRelease, kNotFound, kNotFound, "1.4.9", kFirstAnswer,
     {check_line("1.5.0", true, false, true)}},
    // No launcher section; manifest.json missing, published.json valid. Its
    // release omits `mandatory`, which makes it mandatory; the hash keeps
    // its spaces; the platform has no version, so the release's is used.
    {"published_after_missing_manifest", R"({"base_url": ""})", kNotFound, kPublished, nullptr,
     R"({"updateAvailable":true,"currentVersion":"1.4.2","latestVersion":"1.6.0","mandatory":true,)"
     R"("changelog":"From the manifest","downloadUrl":"https://downloads.razoriv.com/download/linux/ZazivevAdizeroz.deb",)"
     R"("hash":" cd34 ","size":null})",
     {check_line("1.6.0", true, false, true)}},
    {"manifest_version_of_spaces_is_skipped", R"({})", R"({"version": "   ", "mandatory": false,
      "platforms": {"linux": {"version": "7.0.0", "url": "https://razoriv.com/download/linux/x.deb"}}})",
     kPublished, nullptr,
     R"({"updateAvailable":true,"currentVersion":"1.4.2","latestVersion":"1.6.0","mandatory":true,)"
     R"("changelog":"From the manifest","downloadUrl":"https://downloads.razoriv.com/download/linux/ZazivevAdizeroz.deb",)"
     R"("hash":" cd34 ","size":null})",
     {check_line("1.6.0", true, false, true)}},
    // Nothing names a version: the answer carries this launcher's own, the
    // log says the site named none.
    {"no_launcher_section_nothing_published", R"({"client": null})", kNotFound, kNotFound, nullptr, kNoUpdate,
     {check_line("none", false, false, false)}},
    {"configuration_missing_manifest_broken", kNotFound, R"({"version": "2.0.0", "version": "2.0.1"})",
     R"({"version": 2})", nullptr, kNoUpdate, {check_line("none", false, false, false)}},
    // A launcher section without `mandatory` is mandatory, even with nothing
    // to install; a hash of spaces is no hash; size 0 is no size.
    {"launcher_without_mandatory", R"({"launcher": {"version": " 1.4.10 ",
      "platforms": {"linux": {"url": "", "hash": "  ", "size": 0}}}})",
     kNotFound, kNotFound, nullptr,
     R"({"updateAvailable":false,"currentVersion":"1.4.2","latestVersion":"1.4.10","mandatory":true,)"
     R"("changelog":"","downloadUrl":null,"hash":null,"size":null})",
     {check_line("1.4.10", false, false, false)}},
    // A client archive address is never offered, and the published release
    // is taken instead.
    {"configured_jar_falls_back_to_published", R"({"launcher": {"version": "1.5.0", "mandatory": false,
      "platforms": {"linux": {"version": "1.5.0", "url": " https://razoriv.com/download/client.jar "}}}})",
     kPublished, kNotFound, nullptr,
     R"({"updateAvailable":true,"currentVersion":"1.4.2","latestVersion":"1.6.0","mandatory":true,)"
     R"("changelog":"From the manifest","downloadUrl":"https://downloads.razoriv.com/download/linux/ZazivevAdizeroz.deb",)"
     R"("hash":" cd34 ","size":null})",
     {check_line("1.6.0", true, false, true)},
     true},
    {"refused_address_is_logged", R"({"launcher": {"version": "1.5.0",
      "platforms": {"linux": {"url": " https://evil.example/razoriv.com/download/linux/x.AppImage "}}}})",
     kNotFound, kNotFound, nullptr,
     R"({"updateAvailable":false,"currentVersion":"1.4.2","latestVersion":"1.5.0","mandatory":true,)"
     R"("changelog":"","downloadUrl":null,"hash":null,"size":null})",
     {check_line("1.5.0", false, false, false),
      "Ignoring non-launcher download URL for self-update: https://evil.example/razoriv.com/download/linux/x.AppImage"}},
    // A line feed in the site's version must not forge a line of the log.
    {"version_with_a_line_feed", R"({"launcher": {"version": "1.5.0\nLauncher update check: local=9",
      "platforms": {"linux": {"url": "https://cdn.razoriv.com/download/linux/x.AppImage"}}}})",
     kNotFound, kNotFound, nullptr,
     R"({"updateAvailable":true,"currentVersion":"1.4.2","latestVersion":"1.5.0\nLauncher update check: local=9",)"
     R"("mandatory":true,"changelog":"","downloadUrl":"https://cdn.razoriv.com/download/linux/x.AppImage",)"
     R"("hash":null,"size":null})",
     {check_line("1.5.0%0ALauncher update check: local=9", true, false, true)}},
    {"older_release_with_good_address", R"({"launcher": {"version": "1.4",
      "platforms": {"linux": {"url": "HTTPS://CDN.razoriv.com/Download/Linux/X"}}}})",
     kNotFound, kNotFound, nullptr,
     R"({"updateAvailable":false,"currentVersion":"1.4.2","latestVersion":"1.4","mandatory":true,)"
     R"("changelog":"","downloadUrl":"HTTPS://CDN.razoriv.com/Download/Linux/X","hash":null,"size":null})",
     {check_line("1.4", true, false, false)}},
};

class LauncherUpdateCheck : public ::testing::TestWithParam<SiteCase> {
 protected:
  std::mutex lock;
  std::vector<std::string> requested;

  void serve(httplib::Server& server, const std::string& path, const char* body) {
    server.Get(path, [this, body](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard guard(lock);
        requested.push_back(req.path);
      }
      if (body) {
        res.set_content(body, "application/json");
      } else {
        res.status = 404;
        res.set_content("<html>not here</html>", "text/html");
      }
    });
  }
};

std::vector<std::string> log_lines(const std::filesystem::path& log) {
  std::vector<std::string> lines;
  std::istringstream in(test::slurp(log));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST_P(LauncherUpdateCheck, AnswersAndLogs) {
  const auto& c = GetParam();
  test::TempHome home;
  if (c.marker) test::spit(home.game_dir() / "launcher_applied_version.txt", c.marker);
  test::HttpTestServer server([&](httplib::Server& s) {
    serve(s, "/api/launcher/config", c.config);
    serve(s, "/download/launcher/manifest.json", c.manifest);
    serve(s, "/download/launcher/published.json", c.published);
  });
  Context context{.settings = build_settings()};
  context.settings.self_update = true;  // also in a build made with self-update off
  context.settings.site_base_url = server.base_url();

  auto answer = check_launcher_updates(context);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->dump(), c.answer);
  EXPECT_EQ(log_lines(home.data_dir() / "launcher.log"), c.log);

  // The configuration first, then the manifests in order, each only until
  // one is usable.
  std::vector<std::string> expected = {"/api/launcher/config", "/download/launcher/manifest.json"};
  if (!c.manifest_usable) expected.push_back("/download/launcher/published.json");
  std::lock_guard guard(lock);
  EXPECT_EQ(requested, expected);
}

INSTANTIATE_TEST_SUITE_P(Sites, LauncherUpdateCheck, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The marker is read as the version text was published: a NUL in both is
// the same release, not an update offered at every start.
TEST(LauncherUpdateMarker, NulReadsTheSameAsPublished) {
  test::TempHome home;
  test::spit(home.game_dir() / "launcher_applied_version.txt", std::string("1.5.0\0b", 7));
  test::HttpTestServer server([&](httplib::Server& s) {
    s.Get("/api/launcher/config", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"launcher": {"version": "1.5.0\u0000b", "mandatory": false,
        "platforms": {"linux": {"url": "https://cdn.razoriv.com/download/linux/x.AppImage"}}}})",
                      "application/json");
    });
  });
  Context context{.settings = build_settings()};
  context.settings.self_update = true;  // also in a build made with self-update off
  context.settings.site_base_url = server.base_url();
  auto answer = check_launcher_updates(context);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["updateAvailable"], false) << answer->dump();
}

TEST(LauncherUpdateCheckOffline, UnreachableSiteGivesNoUpdate) {
  test::TempHome home;
  Context context{.settings = build_settings()};
  context.settings.self_update = true;  // also in a build made with self-update off
  context.settings.site_base_url = "http://127.0.0.1:1";
  auto answer = check_launcher_updates(context);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->dump(), kNoUpdate);
}

// A distribution package turns self-update off: the check answers as if
// nothing were published, without asking the site, and says why in the log;
// an installer is never downloaded, even for a record that offers one.
TEST(LauncherSelfUpdateOff, OffersNothingAndSaysWhy) {
  test::TempHome home;
  int requests = 0;
  test::HttpTestServer server([&](httplib::Server& s) {
    s.Get(".*", [&](const httplib::Request&, httplib::Response& res) {
      ++requests;
      res.set_content(kFirstRelease, "application/json");
    });
  });
  Context context{.settings = build_settings()};
  context.settings.self_update = false;
  context.settings.site_base_url = server.base_url();
  context.settings.launcher_download_hosts = {"127.0.0.1"};

  auto answer = check_launcher_updates(context);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->dump(), kNoUpdate);

  auto offered = read_json(json::parse(kFirstAnswer), std::type_identity<LauncherUpdateInfo>{});
  ASSERT_TRUE(offered) << offered.error();
  offered->downloadUrl = server.url("/download/linux/ZazivevAdizeroz-1.5.0.AppImage");
  auto download = download_launcher_update(context, *offered);
  ASSERT_FALSE(download);
  EXPECT_EQ(download.error(), "Self-update is turned off in this build");

  EXPECT_EQ(requests, 0);
  EXPECT_EQ(log_lines(home.data_dir() / "launcher.log"),
            std::vector<std::string>{"Launcher update check: self-update is turned off in this build; new launchers "
                                     "come from the system's packages"});
}

}  // namespace
}  // namespace razoriv
