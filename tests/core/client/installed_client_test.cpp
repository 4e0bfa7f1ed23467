/*
 * Checks that the get_installed_client command reports whether a client archive is installed and
 * which version it is, using only files in the data directory. The fixture points the settings at
 * a local HTTP server that counts every GET, so a test can prove no network request was made. The
 * table test rewrites client.jar and manifest.json before each case and compares the whole JSON
 * answer. Other tests check that a bad archive is left untouched and that the command is
 * registered to run on the main thread with no arguments.
 */
#include "client/installed_client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>

#include "commands/command_dispatch.hpp"
#include "http_test_server.hpp"
#include "test_env.hpp"

namespace razoriv {
namespace {

namespace fs = std::filesystem;

using std::string_literals::operator""s;

// Only latest.standalone matters to these tests: its "2.0.0" is the version expected when the
// archive is valid.
const std::string kManifest =
    R"({"latest": {"standalone": "2.0.0", "windows": null, "macos": null, "linux": null}, "files": []})";

// The page asks while the site may hang: the answer comes from the disk, on
// the main thread, and no request leaves for the site.
class InstalledClient : public ::testing::Test {
 protected:
  // Members are built in declaration order, so the server exists before its base URL is copied
  // into the settings here.
  InstalledClient() { context.settings.site_base_url = site.base_url(); }
  Result<ordered_json> ask() { return dispatch_here("get_installed_client", json::object(), context); }

  test::TempHome home;
  std::atomic<int> requests{0};
  // Every GET path gets the same manifest and bumps the counter, so any request at all would show
  // up as a non-zero count.
  test::HttpTestServer site{[this](httplib::Server& s) {
    s.Get(".*", [this](const httplib::Request&, httplib::Response& res) {
      ++requests;
      res.set_content(kManifest, "application/json");
    });
  }};
  // Declared last, so it is built after home and the server.
  Context context{.settings = build_settings()};
};

TEST_F(InstalledClient, AnswersFromTheArchiveTestAndTheLocalManifest) {
  struct Case {
    const char* name;
    std::optional<std::string> jar;       // nullopt: no client.jar
    std::optional<std::string> manifest;  // nullopt: no manifest.json
    bool installed;
    const char* version;
  };
  const Case cases[] = {
      {"valid_archive_and_manifest", "PK\x03\x04 the client"s, kManifest, true, "2.0.0"},
      {"placed_by_hand_without_manifest", "PK\x03\x04 the client"s, std::nullopt, true, ""},
      {"unreadable_manifest", "PK\x03\x04 the client"s, "{\"latest\": "s, true, ""},
      {"three_byte_archive", "PK\x03"s, kManifest, false, ""},
      {"html_error_page", "<!DOCTYPE html>\n"s, kManifest, false, ""},
      {"no_archive", std::nullopt, kManifest, false, ""},
      {"nothing", std::nullopt, std::nullopt, false, ""},
  };
  // Both files are removed with the error_code overload before each case, so a missing file does
  // not throw and no case sees files left by the one before.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    fs::remove(home.data_dir() / "client.jar", ignored);
    fs::remove(home.data_dir() / "manifest.json", ignored);
    if (c.jar) test::spit(home.data_dir() / "client.jar", *c.jar);
    if (c.manifest) test::spit(home.data_dir() / "manifest.json", *c.manifest);
    auto answer = ask();
    // The answer must be ordered_json and is compared as a dumped string, so key order
    // ("installed" before "version") is checked too.
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->dump(), ordered_json({{"installed", c.installed}, {"version", c.version}}).dump());
  }
  // Checked once after all seven cases, so no case may have contacted the site.
  EXPECT_EQ(requests.load(), 0);
}

// Only a question: a broken archive is left for Play to report and remove.
TEST_F(InstalledClient, BrokenArchiveIsLeftInPlace) {
  test::spit(home.data_dir() / "client.jar", "PK\x03"s);
  ASSERT_TRUE(ask());
  EXPECT_EQ(test::slurp(home.data_dir() / "client.jar"), "PK\x03"s);
}

TEST(InstalledClientCommand, RunsOnTheMainThread) {
  const Command* command = find_command("get_installed_client");
  ASSERT_NE(command, nullptr);
  EXPECT_EQ(command->mode, RunMode::main_thread);
  EXPECT_TRUE(command->arg_keys.empty());
}

}  // namespace
}  // namespace razoriv
