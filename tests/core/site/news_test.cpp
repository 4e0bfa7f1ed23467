/*
 * Tests fetch_updates against a local HTTP server whose reply to /api/updates/latest each test
 * sets: status, body and content type. fetch() dispatches the command with site_base_url pointed
 * at that server. The tests show that any JSON body is returned whatever the status. A body that
 * is not exactly one JSON value fails with a parse error. Key order is kept, a port with no
 * listener is a fetch failure, and the command-line tool prints the result as a single JSON line.
 */
#include "site/news.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "cli_run.hpp"
#include "commands/command_dispatch.hpp"
#include "http_test_server.hpp"
#include "test_env.hpp"

namespace razoriv {
namespace {

// A news endpoint whose answer each case sets.
class NewsFeed : public ::testing::Test {
 protected:
  // The reply fields are locked because the server's handler reads them on its own thread while
  // the test writes them.
  void answer(int status, std::string body, std::string type = "application/json") {
    std::lock_guard lock(mutex_);
    status_ = status;
    body_ = std::move(body);
    type_ = std::move(type);
  }
  Result<ordered_json> fetch() {
    Context context{.settings = build_settings()};
    context.settings.site_base_url = server.base_url();
    return dispatch_here("fetch_updates", json::object(), context);
  }

  // Members are built in declaration order and destroyed in reverse. Declaring these before
  // `server` means they exist before the handler can run and outlive it.
  std::mutex mutex_;
  int status_ = 200;
  std::string body_, type_;
  test::HttpTestServer server{[this](httplib::Server& s) {
    s.Get("/api/updates/latest", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      res.status = status_;
      res.set_content(body_, type_);
    });
  }};
};

struct NewsCase {
  const char* name;
  int status;
  const char* body;
  const char* result;  // nullptr: fails with "Failed to parse response: "
};

class NewsAnswers : public NewsFeed, public ::testing::WithParamInterface<NewsCase> {};

// The content type stays application/json even for HTML or empty bodies, so success depends on the
// body alone.
TEST_P(NewsAnswers, PassesAnyJsonThroughWhateverTheStatus) {
  const auto& c = GetParam();
  answer(c.status, c.body);
  auto result = fetch();
  if (c.result) {
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, ordered_json::parse(c.result));
  } else {
    ASSERT_FALSE(result) << result->dump();
    EXPECT_TRUE(result.error().starts_with("Failed to parse response: error decoding response body: "))
        << result.error();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, NewsAnswers,
    ::testing::Values(
        NewsCase{"feed", 200,
                 R"({"success": true, "updates": [{"id": 7, "title": "Patch \"7\"\n", "slug": "patch-7",
                     "date": "2024-05-01T10:00:00+02:00", "excerpt": "caf\u00e9", "extra": {"n": [1.5, -2, 1e300]}}]})",
                 R"({"success": true, "updates": [{"id": 7, "title": "Patch \"7\"\n", "slug": "patch-7",
                     "date": "2024-05-01T10:00:00+02:00", "excerpt": "café", "extra": {"n": [1.5, -2, 1e300]}}]})"},
        NewsCase{"json_error_with_500", 500, R"({"success": false})", R"({"success": false})"},
        NewsCase{"array", 200, " [1, 2] \n", "[1, 2]"},
        NewsCase{"bare_null", 200, "null", "null"},
        NewsCase{"empty_body", 200, "", nullptr},
        NewsCase{"html_error_page", 502, "<!DOCTYPE html>\n<html></html>", nullptr},
        NewsCase{"trailing_text", 200, "{} x", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// The reply is ordered_json, so "updates" stays ahead of "success" as the site sent it, rather
// than being sorted.
TEST_F(NewsFeed, KeepsTheSitesKeyOrder) {
  answer(200, R"({"updates": [], "success": true})");
  EXPECT_EQ(fetch()->dump(), R"({"updates":[],"success":true})");
}

// Starting a server and letting it go out of scope gives a port on which nothing is listening.
TEST(NewsFeedOffline, NoServerIsAFetchFailure) {
  int port = 0;
  {
    test::HttpTestServer gone{[](httplib::Server&) {}};
    port = gone.port();
  }
  Context context{.settings = build_settings()};
  context.settings.site_base_url = "http://127.0.0.1:" + std::to_string(port);
  auto result = fetch_updates(context);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("Failed to fetch updates: ")) << result.error();
}

// The tool reads site_base_url from a settings file. A document is printed as compact JSON
// followed by a newline, and an error is printed as a JSON string, which is why the output begins
// with a quote.
TEST_F(NewsFeed, TheCommandLineToolReturnsTheDocument) {
  test::TempDir dir;
  test::spit(dir.path() / "settings.json", json{{"site_base_url", server.base_url()}}.dump());
  answer(500, R"({"success": false, "updates": []})");
  const test::CliOptions options{.settings = dir.path() / "settings.json"};
  EXPECT_EQ(test::run_cli({"fetch_updates"}, options).out, "{\"success\":false,\"updates\":[]}\n");
  answer(200, "");
  EXPECT_TRUE(test::run_cli({"fetch_updates"}, options).out.starts_with("\"Failed to parse response: "));
}

}  // namespace
}  // namespace razoriv
