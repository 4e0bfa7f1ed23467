/*
 * Tests reading the remote launcher configuration. read_document applies strict parsing followed
 * by typed reading, and the table records which documents are usable. Further tests check that
 * every field is read, which defaults apply, and how remote_or_builtin chooses between a remote
 * value and a built-in one. A local server answers /api/launcher/config so that
 * fetch_remote_config can be seen to use a good reply. On any bad status, body, field or
 * connection, it falls back to an empty configuration without reporting an error.
 */
#include "site/remote_config.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "http_test_server.hpp"

namespace razoriv {
namespace {

// A parse failure and a type failure both become nullopt, so each table row only needs to record
// usable or not.
std::optional<RemoteLauncherConfig> read_document(const std::string& text) {
  auto doc = parse_strict(text);
  if (!doc) return std::nullopt;
  auto config = read_value<RemoteLauncherConfig>(*doc);
  if (!config) return std::nullopt;
  return *config;
}

struct DocumentCase {
  const char* name;
  const char* text;
  bool usable;
};

class RemoteDocument : public ::testing::TestWithParam<DocumentCase> {};

TEST_P(RemoteDocument, IsUsableOnlyWhenEveryFieldHasItsType) {
  EXPECT_EQ(read_document(GetParam().text).has_value(), GetParam().usable);
}

// Unknown keys are ignored. Whole sections may be null, and cache's published_version and ready
// may be null. manifest_url, platforms and mandatory may not be null. A negative size, a string
// where a bool belongs, a repeated key even inside a nested object, a non-object, trailing text
// and HTML all make the document unusable.
INSTANTIATE_TEST_SUITE_P(
    Table, RemoteDocument,
    ::testing::Values(
        DocumentCase{"empty_object", "{}", true},
        DocumentCase{"extra_key_ignored", R"({"motd": "hi", "client": {"manifest_url": "https://x/m.json"}})", true},
        DocumentCase{"sections_null", R"({"launcher": null, "client": null, "cache": null})", true},
        DocumentCase{"cache_nullable_fields", R"({"cache": {"published_version": null, "ready": null}})", true},
        DocumentCase{"surrounding_space", " \n{}\n ", true},
        DocumentCase{"manifest_url_null", R"({"client": {"manifest_url": null}})", false},
        DocumentCase{"base_url_number", R"({"base_url": 5})", false},
        DocumentCase{"platforms_null", R"({"launcher": {"platforms": null}})", false},
        DocumentCase{"mandatory_null", R"({"launcher": {"mandatory": null}})", false},
        DocumentCase{"negative_size", R"({"launcher": {"platforms": {"linux": {"size": -1}}}})", false},
        DocumentCase{"ready_string", R"({"cache": {"ready": "yes"}})", false},
        DocumentCase{"duplicate_nested_key", R"({"cache": {"version_url": "a", "version_url": "b"}})", false},
        DocumentCase{"not_an_object", "[]", false}, DocumentCase{"trailing_text", "{} {}", false},
        DocumentCase{"html", "<!DOCTYPE html>", false}),
    [](const auto& info) { return std::string(info.param.name); });

// The size is 2^64−1, the largest unsigned 64-bit value, so this checks that the full range reads
// exactly.
TEST(RemoteDocument, ReadsEveryField) {
  auto config = read_document(R"({
    "base_url": "https://b",
    "launcher": {"version": "2.0.0", "mandatory": false, "changelog": "notes",
                 "platforms": {"linux": {"version": "2.0.0", "url": "https://u", "hash": "ab", "size": 18446744073709551615}}},
    "client": {"manifest_url": "https://m", "download_pattern": "https://d/{os}/{version}"},
    "cache": {"version_url": "https://v", "download_url": "https://z", "published_version": "7", "ready": true}})");
  ASSERT_TRUE(config);
  EXPECT_EQ(config->base_url, "https://b");
  EXPECT_EQ(config->launcher->version, "2.0.0");
  EXPECT_FALSE(config->launcher->mandatory);
  EXPECT_EQ(config->launcher->changelog, "notes");
  const auto& linux_package = config->launcher->platforms.at("linux");
  EXPECT_EQ(linux_package.url, "https://u");
  EXPECT_EQ(linux_package.hash, "ab");
  EXPECT_EQ(linux_package.size, 18446744073709551615u);
  EXPECT_EQ(config->client->download_pattern, "https://d/{os}/{version}");
  EXPECT_EQ(config->cache->download_url, "https://z");
  EXPECT_EQ(config->cache->published_version, "7");
  EXPECT_EQ(config->cache->ready, true);
}

// A launcher section that omits "mandatory" reads it as true, and a missing platforms map reads as
// empty.
TEST(RemoteDocument, ALauncherSectionWithoutMandatoryIsMandatory) {
  auto config = read_document(R"({"launcher": {"version": "2.0.0"}})");
  ASSERT_TRUE(config && config->launcher);
  EXPECT_TRUE(config->launcher->mandatory);
  EXPECT_TRUE(config->launcher->platforms.empty());
}

TEST(RemoteOrBuiltin, EmptyOrAbsentFallsBack) {
  const std::string empty, remote = " https://elsewhere/m.json";
  EXPECT_EQ(remote_or_builtin(nullptr, "https://site/manifest.json"), "https://site/manifest.json");
  EXPECT_EQ(remote_or_builtin(&empty, "https://site/manifest.json"), "https://site/manifest.json");
  EXPECT_EQ(remote_or_builtin(&remote, "https://site/manifest.json"), remote) << "used verbatim, untrimmed";
}

// One site whose configuration answer each test sets.
class FetchRemoteConfig : public ::testing::Test {
 protected:
  // Locked for the same reason as in the news tests: the server thread reads status_ and body_.
  void answer(int status, std::string body) {
    std::lock_guard lock(mutex_);
    status_ = status;
    body_ = std::move(body);
  }
  RemoteLauncherConfig fetch() {
    auto client = make_http_client(5).value();
    Settings settings = build_settings();
    settings.site_base_url = server_.base_url();
    return fetch_remote_config(client, settings);
  }

 private:
  // These come before server_ so they are constructed before, and destroyed after, the handler
  // that uses them.
  std::mutex mutex_;
  int status_ = 200;
  std::string body_;
  test::HttpTestServer server_{[this](httplib::Server& s) {
    s.Get("/api/launcher/config", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      res.status = status_;
      res.set_content(body_, "application/json");
    });
  }};
};

TEST_F(FetchRemoteConfig, UsesAGoodDocument) {
  answer(200, R"({"client": {"manifest_url": "https://m"}})");
  auto config = fetch();
  ASSERT_TRUE(config.client);
  EXPECT_EQ(config.client->manifest_url, "https://m");
}

// Each reply falls back to the same empty result: an HTML 404, a good document with a 500 status,
// an empty body, and a document with one null field. In the last case the valid "cache" section is
// discarded too, so a single bad field loses the whole document.
TEST_F(FetchRemoteConfig, FallsBackSilentlyOnAnyProblem) {
  for (auto [status, body] : std::initializer_list<std::pair<int, std::string>>{
           {404, "<!DOCTYPE html>\n<html></html>"},
           {500, R"({"client": {"manifest_url": "https://m"}})"},  // a good document with a bad status
           {200, ""},
           {200, R"({"client": {"manifest_url": null}, "cache": {"download_url": "https://z"}})"},
       }) {
    answer(status, body);
    auto config = fetch();
    EXPECT_FALSE(config.client || config.cache || config.launcher) << status << " " << body;
    EXPECT_EQ(config.base_url, "");
  }
}

// A port left by a destroyed server has no listener, so the connection fails and the defaults are
// returned instead of an error.
TEST(FetchRemoteConfigOffline, NoServerGivesTheDefaults) {
  int port = 0;
  {
    test::HttpTestServer gone{[](httplib::Server&) {}};
    port = gone.port();
  }
  auto client = make_http_client(5).value();
  Settings settings = build_settings();
  settings.site_base_url = "http://127.0.0.1:" + std::to_string(port);
  auto config = fetch_remote_config(client, settings);
  EXPECT_FALSE(config.client || config.cache || config.launcher);
}

}  // namespace
}  // namespace razoriv
