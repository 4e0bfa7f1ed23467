/*
 * Checks the client from make_http_client against three kinds of local server: a test server with
 * the shared routes, a raw server that sends hand-written bytes, and a server already shut down.
 * Each case builds a client, calls get or fetch, and checks the status, body, read_error or
 * failure text. On the drip route, fetch returns the response and reports the broken body in
 * read_error, while get on the same route fails outright. The last case checks how status_text
 * formats status codes.
 */
#include "net/http_client.hpp"

#include <gtest/gtest.h>

#include "http_test_server.hpp"
#include "net_test_routes.hpp"
#include "raw_http_server.hpp"
#include "test_env.hpp"

namespace razoriv {
namespace {

class HttpClientTest : public ::testing::Test {
 protected:
  // Each fixture test gets its own server, built with the common routes.
  test::HttpTestServer server{test::add_common_routes};
};

TEST_F(HttpClientTest, SendsTheLauncherHeadersAndNothingMore) {
  auto client = make_http_client(5).value();
  auto response = client.get(server.url("/echo-headers"));
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->status, 200);
  // The expected echo names these four headers with fixed values, so a changed User-Agent or an
  // added cookie or encoding header fails the comparison.
  EXPECT_EQ(response->body,
            "User-Agent=ZazivevAdizeroz/1.4.2\nAccept=*/*\nAccept-Encoding=<none>\nCookie=<none>\n");
}

TEST_F(HttpClientTest, KeepsNoCookiesAcrossARedirect) {
  auto client = make_http_client(5).value();
  auto response = client.get(server.url("/set-cookie"));
  ASSERT_TRUE(response) << response.error();
  EXPECT_NE(response->body.find("Cookie=<none>"), std::string::npos) << response->body;
}

TEST_F(HttpClientTest, ReadsErrorBodiesLikeAnyOther) {
  auto client = make_http_client(5).value();
  auto page = client.get(server.url("/not-found")).value();
  EXPECT_EQ(page.status, 404);
  EXPECT_EQ(page.content_type, "text/html");
  EXPECT_EQ(page.body, test::kHtmlPage);
  auto json_error = client.get(server.url("/json-500")).value();
  EXPECT_EQ(json_error.status, 500);
  EXPECT_EQ(json_error.body, R"({"success": false, "error": "database down"})");
  auto empty = client.get(server.url("/empty")).value();
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body, "");
  // The raw server's reply has no length and no chunking, so the client must read the body until
  // the connection closes.
  test::RawHttpServer raw(test::unframed_response(test::kUnframedBody));
  auto unframed = client.get(raw.url("/")).value();
  EXPECT_EQ(unframed.body, test::kUnframedBody);
}

TEST_F(HttpClientTest, FollowsTenRedirectsButNotEleven) {
  auto client = make_http_client(5).value();
  auto ten = client.get(server.url("/chain/10"));
  ASSERT_TRUE(ten) << ten.error();
  // Ten hops are allowed and the last one serves kEmptyZip.
  EXPECT_EQ(ten->body, test::kEmptyZip);
  auto eleven = client.get(server.url("/chain/11"));
  ASSERT_FALSE(eleven);
  // One more hop fails the whole request, and the message names the redirect limit.
  EXPECT_NE(eleven.error().find("redirects"), std::string::npos) << eleven.error();
}

TEST_F(HttpClientTest, BodyOnlyOnSuccessStopsAtAnErrorStatus) {
  auto client = make_http_client(5).value();
  auto response = client.fetch(server.url("/not-found"), BodyPolicy::only_success).value();
  EXPECT_EQ(response.status, 404);
  // With only_success, a 404 keeps an empty body, and skipping the body is not counted as a
  // read_error.
  EXPECT_EQ(response.body, "");
  EXPECT_FALSE(response.read_error);
}

TEST_F(HttpClientTest, TotalTimeOutCoversASlowBody) {
  // The drip keeps sending bytes, so only a time-out on the whole request
  // (not on silence) ends it.
  auto client = make_http_client(1).value();
  // A client with a 1 s limit must stop the 8 s drip well before 5 s, so the limit covers the
  // whole request and not only silence.
  auto started = std::chrono::steady_clock::now();
  auto fetched = client.fetch(server.url("/drip"));
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(fetched) << "the head arrived, so this is a broken body, not a missing response";
  ASSERT_TRUE(fetched->read_error);
  EXPECT_NE(fetched->read_error->find("timed out"), std::string::npos) << *fetched->read_error;
  EXPECT_LT(took, std::chrono::seconds(5)) << "the drip alone lasts 8 s";
  // get, unlike fetch, turns the broken body into a failure.
  EXPECT_FALSE(client.get(server.url("/drip")));
}

TEST(HttpClient, NoServerIsAFailureWithTheLibrarysText) {
  auto client = make_http_client(5).value();
  int port = 0;
  {
    // The server is destroyed when this block ends, so its port has no listener when the request
    // is made.
    test::HttpTestServer gone{[](httplib::Server&) {}};
    port = gone.port();
  }
  auto response = client.fetch("http://127.0.0.1:" + std::to_string(port) + "/");
  ASSERT_FALSE(response);
  // The failure text comes from the library and names the host it tried.
  EXPECT_NE(response.error().find("127.0.0.1"), std::string::npos) << response.error();
}

TEST(HttpClient, RefusesSchemesOtherThanHttp) {
  auto client = make_http_client(5).value();
  EXPECT_FALSE(client.get("file:///etc/passwd"));
}

// Every scheme this libcurl knows besides http and https, as a redirect
// target: the request fails without reading anything there.
TEST(HttpClient, RefusesRedirectsToOtherSchemes) {
  test::TempDir dir;
  test::spit(dir.path() / "secret", "a local file");
  const std::string local = "127.0.0.1:1/x";
  for (const std::string& target :
       {"file://" + (dir.path() / "secret").string(), "ftp://" + local, "ftps://" + local, "sftp://" + local,
        "scp://" + local, "gopher://" + local, "gophers://" + local, "dict://" + local, "ldap://" + local,
        "ldaps://" + local, "smb://" + local, "smbs://" + local, "telnet://" + local, "tftp://" + local,
        "imap://" + local, "pop3://" + local, "smtp://" + local, "rtsp://" + local, "mqtt://" + local,
        "rtmp://" + local}) {
    SCOPED_TRACE(target);
    test::RawHttpServer redirect("HTTP/1.1 302 Found\r\nLocation: " + target +
                                 "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    auto client = make_http_client(5).value();
    auto response = client.fetch(redirect.url("/"));
    ASSERT_FALSE(response);
    const std::string scheme = target.substr(0, target.find(':'));
    EXPECT_EQ(response.error(), "Protocol \"" + scheme + "\" not supported or disabled in libcurl");
  }
}

TEST(StatusText, UsesTheRegisteredReasonPhrase) {
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(503), "503 Service Unavailable");
  EXPECT_EQ(status_text(203), "203 Non-Authoritative Information");
  // 599 and 299 have no registered phrase, so the text falls back to the marker after the number.
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
  EXPECT_EQ(status_text(299), "299 <unknown status code>");
}

}  // namespace
}  // namespace razoriv
