/*
 * Exercises the client update commands end to end, with a local HTTP server standing in for the
 * site. The server serves a remote configuration, a published manifest and archive downloads,
 * while each test drives check_for_updates and download_update through dispatch_here with JSON
 * arguments. The check compares the published standalone version with the local manifest and with
 * the presence of a valid client.jar. The download fetches the chosen entry, verifies its SHA-256
 * digest and then replaces client.jar and manifest.json in the data directory. The failure tests
 * cover a wrong digest, cut or stalled connections, a full disk and a kill mid-download. In each,
 * the installed archive and its record must stay byte for byte, with no partial file left beside
 * them.
 */
#include "client/client_update.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>

#include "cli_run.hpp"
#include "commands/command_dispatch.hpp"
#include "generated_body.hpp"
#include "http_test_server.hpp"
#include "raw_http_server.hpp"
#include "small_disk.hpp"
#include "test_env.hpp"

namespace razoriv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Starts with the four bytes the archive check accepts, so a downloaded copy passes validation.
// Its digest is computed once and reused as the published hash in most tests.
const std::string kArchive = std::string("PK\x03\x04", 4) + "the client, version 2.0";
const std::string kArchiveHash = sha256_hex({reinterpret_cast<const unsigned char*>(kArchive.data()), kArchive.size()});

// files is spliced in as raw JSON text, so callers pass an array literal. The windows and linux
// values sit beside standalone, and kExpectedLocalManifest shows they are not carried into the
// local record.
std::string manifest_text(const std::string& version, const std::string& files) {
  return R"({"latest": {"standalone": ")" + version + R"(", "windows": "9.9", "linux": null}, "files": )" + files + "}";
}

// size is always kArchive's length. extra is appended raw inside the object, so it must begin with
// a comma, e.g. , "changelog": "Faster login".
std::string standalone_entry(const std::string& version, const std::string& hash, const std::string& extra = "") {
  return R"({"os": "standalone", "version": ")" + version + R"(", "size": )" + std::to_string(kArchive.size()) +
         R"(, "hash": ")" + hash + "\"" + extra + "}";
}

// What the site says; the server reads it on every request.
struct Site {
  // Guards every field below, because handlers run on server threads while the test republishes
  // and reads requested.
  std::mutex lock;
  std::string config_body;  // empty: 404
  std::string manifest_body;
  // Any status other than 200 also switches the content type to text/html, which ManifestFailures
  // uses to serve an HTML error page.
  int manifest_status = 200;
  // Manifest and download paths in arrival order. Config requests are not recorded, so back() is
  // the last manifest or archive fetched.
  std::vector<std::string> requested;

  // Each handler reads the fields under the lock on every request, so a test can republish between
  // calls without restarting the server.
  void routes(httplib::Server& server) {
    server.Get("/api/launcher/config", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard g(lock);
      // An empty config_body means the site has no configuration: the route answers 404 with an
      // HTML page instead of JSON.
      if (config_body.empty()) {
        res.status = 404;
        res.set_content("<!DOCTYPE html>\n<p>not here</p>", "text/html");
      } else {
        res.set_content(config_body, "application/json");
      }
    });
    // Serves the same body at the default path and under /moved, so a test can tell from requested
    // which address the check used.
    server.Get(R"(/(manifest\.json|moved/manifest\.json))", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard g(lock);
      requested.push_back(req.path);
      res.status = manifest_status;
      res.set_content(manifest_body, manifest_status == 200 ? "application/json" : "text/html");
    });
    // Every download path answers with kArchive except one containing missing, which gets a 404
    // page. FailedDownloadChangesNothing relies on this by using version missing.
    server.Get(R"(/(download|files|mirror)/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      {
        // The lock covers only the recording; the archive body needs no shared state.
        std::lock_guard g(lock);
        requested.push_back(req.path);
      }
      if (req.path.find("missing") != std::string::npos) {
        res.status = 404;
        res.set_content("<!DOCTYPE html>\n<p>gone</p>", "text/html");
        return;
      }
      res.set_content(kArchive, "application/java-archive");
    });
  }
};

class ClientUpdate : public ::testing::Test {
 protected:
  // The site address is the local server. The CDN base is a fixed https address unrelated to it,
  // so an entry url only counts as on the CDN when a test points cdn_base_url at a local server.
  ClientUpdate() {
    context.settings.site_base_url = server.base_url();
    context.settings.cdn_base_url = "https://cdn.razoriv.com";
  }
  void publish(const std::string& text) {
    std::lock_guard g(site.lock);
    site.manifest_body = text;
  }
  void remote_config(const std::string& text) {
    std::lock_guard g(site.lock);
    site.config_body = text;
  }
  // Returns a copy taken under the lock, since handler threads may still be appending.
  std::vector<std::string> requested() {
    std::lock_guard g(site.lock);
    return site.requested;
  }
  fs::path data(const char* name) const { return home.data_dir() / name; }
  // What is in the data directory: no leftover of a download may stay.
  std::vector<std::string> data_files() const {
    std::vector<std::string> names;
    // Sorted so comparisons ignore directory order. Any temporary file a download left behind
    // would appear here.
    for (const auto& e : fs::directory_iterator(home.data_dir())) names.push_back(e.path().filename().string());
    std::ranges::sort(names);
    return names;
  }
  // Both calls go through the dispatcher as the page would. download round-trips info through its
  // text so the argument is a plain json rather than ordered_json.
  Result<ordered_json> check() { return dispatch_here("check_for_updates", json::object(), context); }
  Result<ordered_json> download(const ordered_json& info) {
    return dispatch_here("download_update", json{{"updateInfo", json::parse(info.dump())}}, context);
  }

  // Declared in this order so site exists before server registers handlers that capture it.
  // Destruction runs in reverse, so the server stops before site goes away.
  test::TempHome home;
  Site site;
  test::HttpTestServer server{[this](httplib::Server& s) { site.routes(s); }};
  // Built from build_settings before the constructor body overrides the two base URLs.
  Context context{.settings = build_settings()};
};

// The table shows an update is offered unless the installed version matches the published one
// exactly and client.jar passes the archive check. There is no trimming or case folding.
// currentVersion is reported only while a valid jar is present.
TEST_F(ClientUpdate, DecisionNeedsSameVersionAndAValidArchive) {
  struct Case {
    const char* name;
    const char* published;
    std::optional<std::string> installed;  // the local manifest's standalone; nullopt: no local manifest
    std::optional<std::string> jar;        // nullopt: no client.jar
    bool update;
    // What the page may show as installed should the download fail: the
    // recorded version, only while a usable archive is there.
    const char* current;
  };
  const std::string valid = "PK\x03\x04rest";
  // Worked rows: trailing_space_installed compares 1.2.0 with 1.2.0 plus a space and offers the
  // update. nothing_installed_nothing_published offers none, because no local manifest and an
  // empty published version compare equal.
  const Case cases[] = {
      {"same_version_valid_jar", "1.2.0", "1.2.0", valid, false, "1.2.0"},
      {"three_byte_jar", "1.2.0", "1.2.0", "PK\x03", true, ""},
      {"trailing_space_installed", "1.2.0", "1.2.0 ", valid, true, "1.2.0 "},
      {"no_jar", "1.2.0", "1.2.0", std::nullopt, true, ""},
      {"case_differs", "1.2.0-RC", "1.2.0-rc", valid, true, "1.2.0-rc"},
      {"nothing_installed_nothing_published", "", std::nullopt, valid, false, ""},
      {"hand_placed_jar", "1.2.0", std::nullopt, valid, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Errors are ignored because the previous case may not have created either file.
    std::error_code ignored;
    fs::remove(data("manifest.json"), ignored);
    fs::remove(data("client.jar"), ignored);
    if (c.installed) test::spit(data("manifest.json"), manifest_text(*c.installed, "[]"));
    if (c.jar) test::spit(data("client.jar"), *c.jar);
    // The published text sets both latest.standalone and the single entry's version.
    publish(manifest_text(c.published, "[" + standalone_entry(c.published, kArchiveHash) + "]"));
    auto info = check();
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ((*info)["updateAvailable"], c.update);
    EXPECT_EQ((*info)["version"], c.published);
    EXPECT_EQ((*info)["currentVersion"], std::string(c.current));
  }
}

// Only the first entry whose os is exactly standalone is used, even though a later one has a url
// and changelog. The written shape keeps os, version, size, hash and changelog (null when absent),
// dropping url and unknown fields.
TEST_F(ClientUpdate, TakesTheFirstStandaloneEntryAndWritesItsShape) {
  publish(manifest_text("3.1", R"([{"os": "windows", "version": "3.1", "size": 1, "hash": "w"},
      {"os": "standalone", "version": "3.1", "url": null, "size": 7, "hash": "first", "extra": 1},
      {"os": "standalone", "version": "3.0", "url": "https://x/y", "size": 8, "hash": "second", "changelog": "c"}])"));
  auto info = check();
  ASSERT_TRUE(info) << info.error();
  // The whole dump is compared, so key order and the absence of url are part of the expected
  // result.
  EXPECT_EQ(info->dump(),
            R"({"updateAvailable":true,"version":"3.1","file":{"os":"standalone","version":"3.1","size":7,)"
            R"("hash":"first","changelog":null},"currentVersion":""})");

  // Matching on os is case-sensitive: Standalone matches nothing, file is null, and
  // download_update then refuses with its own message.
  publish(manifest_text("3.1", R"([{"os": "Standalone", "version": "3.1", "size": 1, "hash": "w"}])"));
  info = check();
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ((*info)["file"], nullptr);
  auto download_failure = download(*info);
  ASSERT_FALSE(download_failure);
  EXPECT_EQ(download_failure.error(), "No file entry found");
}

// The manifest comes from client.manifest_url when that is a non-empty string. A 404 config, an
// empty string or null fall back to the default path, and unknown keys are accepted.
TEST_F(ClientUpdate, ManifestAddressFollowsTheRemoteConfiguration) {
  publish(manifest_text("1.0", "[]"));
  struct Case {
    const char* config;  // empty: 404
    const char* path;
  };
  const Case cases[] = {
      {"", "/manifest.json"},
      {R"({"client": {"manifest_url": ""}})", "/manifest.json"},
      {R"({"client": {"manifest_url": null}, "cache": {}})", "/manifest.json"},
      {R"({"client": {"manifest_url": "@/moved/manifest.json"}, "unknown": 1})", "/moved/manifest.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config);
    std::string config = c.config;
    // @ stands for the server's base URL, which is only known once the server is running.
    if (auto at = config.find('@'); at != std::string::npos) config.replace(at, 1, server.base_url());
    remote_config(config);
    ASSERT_TRUE(check());
    // back() is this check's manifest request, since a check downloads no archive.
    EXPECT_EQ(requested().back(), c.path);
  }
}

// Only each error's prefix is pinned, because the parser's detail text follows it. A 500 with an
// HTML body still reaches the parser and fails there, as do negative sizes and duplicate keys.
TEST_F(ClientUpdate, ManifestFailures) {
  struct Case {
    const char* name;
    int status;
    const char* body;
    const char* error;
  };
  const Case cases[] = {
      {"html_error_page", 500, "<!DOCTYPE html>\n<p>oops</p>", "Failed to parse manifest: error decoding response body: "},
      {"missing_latest", 200, R"({"files": []})",
       "Failed to parse manifest: error decoding response body: missing field `latest`"},
      {"negative_size", 200, R"({"latest": {"standalone": "1"}, "files": [{"os": "standalone", "version": "1",
        "size": -1, "hash": "h"}]})",
       "Failed to parse manifest: error decoding response body: field `files`: element 0: field `size`: "},
      {"duplicate_key", 200, R"({"latest": {"standalone": "1"}, "latest": {"standalone": "2"}, "files": []})",
       "Failed to parse manifest: error decoding response body: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard g(site.lock);
      site.manifest_status = c.status;
      site.manifest_body = c.body;
    }
    auto result = check();
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with(c.error)) << result.error();
  }

  // A loopback port where the connection fails, so the error is the fetch one rather than a parse
  // one.
  context.settings.site_base_url = "http://127.0.0.1:1";
  auto unreachable = check();
  ASSERT_FALSE(unreachable);
  EXPECT_TRUE(unreachable.error().starts_with("Failed to fetch manifest: ")) << unreachable.error();
}

// The entry's url is kept only when it starts with the CDN base followed by a slash, compared with
// exact case. Otherwise the pattern is filled with the entry's os and version at every occurrence.
TEST(ClientDownloadUrl, RuleAndPattern) {
  struct Case {
    const char* name;
    std::optional<std::string> url;
    const char* pattern;
    const char* expected;
  };
  const std::string cdn = "https://cdn.razoriv.com";
  const Case cases[] = {
      {"on_the_cdn", "https://cdn.razoriv.com/c/client.jar", "P/{os}/{version}", "https://cdn.razoriv.com/c/client.jar"},
      {"cdn_host_without_slash", "https://cdn.razoriv.com.evil/c.jar", "P/{os}/{version}", "P/standalone/2.0"},
      {"other_host", "https://mirror.example/c.jar", "P/{os}/{version}", "P/standalone/2.0"},
      {"upper_case_scheme", "HTTPS://cdn.razoriv.com/c.jar", "P/{os}/{version}", "P/standalone/2.0"},
      {"upper_case_host", "https://CDN.razoriv.com/c.jar", "P/{os}/{version}", "P/standalone/2.0"},
      {"no_url", std::nullopt, "P/{os}/{version}", "P/standalone/2.0"},
      {"segment_pattern", std::nullopt, "https://m/files/{os}-{version}.jar", "https://m/files/standalone-2.0.jar"},
      {"every_occurrence", std::nullopt, "{version}/{os}/{os}?v={version}", "2.0/standalone/standalone?v=2.0"},
      {"no_placeholders", std::nullopt, "https://m/latest.jar", "https://m/latest.jar"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FileEntry entry{.os = "standalone", .version = "2.0", .url = c.url};
    EXPECT_EQ(client_download_url(entry, cdn, c.pattern), c.expected);
  }
  // "{os}" goes in first, so a "{version}" it brings along is filled too.
  FileEntry odd{.os = "x{version}", .version = "{os}"};
  // Trace: the os pass turns {os}/{version} into x{version}/{version}. The version pass then turns
  // both occurrences into {os}, giving x{os}/{os}, and the inserted {os} is not replaced again.
  EXPECT_EQ(client_download_url(odd, cdn, "{os}/{version}"), "x{os}/{os}");
}

// The exact pretty-printed record after a download: two-space indent, every os key under latest
// with only standalone set, and the entry with its changelog. # and @ are filled with the
// archive's size and hash.
const char* kExpectedLocalManifest = R"({
  "latest": {
    "standalone": "2.0",
    "windows": null,
    "macos": null,
    "linux": null
  },
  "files": [
    {
      "os": "standalone",
      "version": "2.0",
      "size": #,
      "hash": "@",
      "changelog": "Faster login"
    }
  ]
})";

// A full download followed by a second check that finds nothing to update.
TEST_F(ClientUpdate, DownloadWritesTheArchiveAndTheLocalManifestThenNoUpdate) {
  publish(manifest_text("2.0", "[" + standalone_entry("2.0", kArchiveHash, R"(, "changelog": "Faster login")") + "]"));
  auto info = check();
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ((*info)["updateAvailable"], true);

  std::vector<ordered_json> events;
  context.emit = [&](std::string_view name, const ordered_json& payload) {
    if (name == "download-progress") events.push_back(payload);
  };
  (*info)["updateAvailable"] = false;  // not consulted
  auto done = download(*info);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(*done, nullptr);
  // With no entry url and no configured pattern, the request goes to the site's
  // /download/{os}/{version} path.
  EXPECT_EQ(requested().back(), "/download/standalone/2.0");
  EXPECT_EQ(test::slurp(data("client.jar")), kArchive);
  std::string expected = kExpectedLocalManifest;
  expected.replace(expected.find('@'), 1, kArchiveHash);
  expected.replace(expected.find('#'), 1, std::to_string(kArchive.size()));
  EXPECT_EQ(test::slurp(data("manifest.json")), expected);
  ASSERT_FALSE(events.empty());
  // The last progress event carries this label and reaches 100.
  EXPECT_EQ(events.back()["label"], "Downloading client update...");
  EXPECT_EQ(events.back()["percentage"], 100);

  auto again = check();
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["updateAvailable"], false);
}

// Covers three sources for the address: a non-empty download_pattern from the remote config, the
// default pattern when it is empty, and the entry's own url once it counts as on the CDN.
TEST_F(ClientUpdate, DownloadAddressFromThePatternOrTheContentHost) {
  struct Case {
    const char* config;
    std::string url;  // the entry's url; "@" is the server
    const char* path;
  };
  const Case cases[] = {
      {R"({"client": {"download_pattern": "@/mirror/{os}-{version}.jar"}})", "", "/mirror/standalone-2.0.jar"},
      {R"({"client": {"download_pattern": ""}})", "", "/download/standalone/2.0"},
      {"", "@/files/direct.jar", "/files/direct.jar"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string config = c.config;
    if (auto at = config.find('@'); at != std::string::npos) config.replace(at, 1, server.base_url());
    remote_config(config);
    FileEntry entry{.os = "standalone", .version = "2.0", .size = kArchive.size(), .hash = kArchiveHash};
    if (!c.url.empty()) {
      // substr(1) drops the @ so the server's base takes its place. Pointing cdn_base_url at the
      // same server makes the url pass the CDN rule.
      entry.url = server.base_url() + c.url.substr(1);
      context.settings.cdn_base_url = server.base_url();
    }
    // to_json_value builds the page's info directly, without a check.
    auto done = download(to_json_value(UpdateInfo{.updateAvailable = true, .version = "2.0", .file = entry}));
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(requested().back(), c.path);
  }
}

// Each wrong digest must fail, and the old pair must stay unchanged. The comparison is exact text,
// so even the right digest in upper-case hex is refused, as are all zeros, empty and a leading
// space.
TEST_F(ClientUpdate, DigestMismatchKeepsTheOldArchiveAndTheOldManifest) {
  const std::string upper = [] {
    std::string s = kArchiveHash;
    for (auto& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return s;
  }();
  for (const std::string& wrong : {std::string(64, '0'), upper, std::string(), " " + kArchiveHash}) {
    SCOPED_TRACE(wrong);
    const std::string old_manifest = manifest_text("1.0", "[]");
    test::spit(data("manifest.json"), old_manifest);
    test::spit(data("client.jar"), "PK\x03\x04 old client");
    publish(manifest_text("2.0", "[" + standalone_entry("2.0", wrong) + "]"));
    auto info = check();
    ASSERT_TRUE(info) << info.error();

    auto failed = download(*info);
    ASSERT_FALSE(failed);
    // The message names the published digest first and the computed one second.
    EXPECT_EQ(failed.error(), "Download failed integrity check. Expected hash " + wrong + ", got " + kArchiveHash +
                                  ". Try again or contact support.");
    EXPECT_EQ(test::slurp(data("client.jar")), "PK\x03\x04 old client");
    // No temporary download file may remain beside the two originals.
    EXPECT_EQ(data_files(), (std::vector<std::string>{"client.jar", "manifest.json"}));
    EXPECT_EQ(test::slurp(data("manifest.json")), old_manifest);
    // The old record still says 1.0, so the update is offered again.
    EXPECT_EQ((*check())["updateAvailable"], true);
  }
}

// A 404 fails with the HTTP status at the start of the message. The old jar is untouched and no
// record is created where none existed.
TEST_F(ClientUpdate, FailedDownloadChangesNothing) {
  test::spit(data("client.jar"), "PK\x03\x04 old client");
  FileEntry entry{.os = "standalone", .version = "missing", .size = 1, .hash = kArchiveHash};
  auto failed = download(to_json_value(UpdateInfo{.updateAvailable = true, .version = "missing", .file = entry}));
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("Download failed: HTTP 404 Not Found")) << failed.error();
  EXPECT_EQ(test::slurp(data("client.jar")), "PK\x03\x04 old client");
  EXPECT_FALSE(fs::exists(data("manifest.json")));
}

// The archive is written while it arrives: a body cut off part-way, after
// whole blocks of it reached the disk, must still leave no trace.
TEST_F(ClientUpdate, DownloadBrokenMidwayLeavesTheOldArchiveAndNoPartialFile) {
  // kArchive plus 3 MiB of filler, so whole blocks reach the disk before the cut. The header
  // promises 4096 more bytes than are sent before the server closes, and the read fails as a
  // stream error.
  const std::string part = kArchive + std::string(3u << 20, 'x');
  test::RawHttpServer cut("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(part.size() + 4096) +
                          "\r\nConnection: close\r\n\r\n" + part);
  test::spit(data("client.jar"), "PK\x03\x04 old client");
  // With the cut server as CDN base, the entry's url is used as given.
  context.settings.cdn_base_url = cut.url("");
  FileEntry entry{.os = "standalone", .version = "2.0", .url = cut.url("/files/client.jar"), .size = part.size(),
                  .hash = kArchiveHash};
  auto failed = download(to_json_value(UpdateInfo{.updateAvailable = true, .version = "2.0", .file = entry}));
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("Failed to read download stream: ")) << failed.error();
  EXPECT_EQ(test::slurp(data("client.jar")), "PK\x03\x04 old client");
  // Only the old jar remains: no record existed before, and no partial file may stay.
  EXPECT_EQ(data_files(), std::vector<std::string>{"client.jar"});
}

// The client a player has: version 1.0, as its download recorded it.
const std::string kInstalledArchive = std::string("PK\x03\x04", 4) + "the installed client, version 1.0";

// The record a successful 1.0 download would have written. It is built with the same
// local_manifest_json and to_pretty_text as the code under test, so comparisons are byte for byte.
std::string installed_manifest() {
  const FileEntry entry{.os = "standalone",
                        .version = "1.0",
                        .size = kInstalledArchive.size(),
                        .hash = sha256_hex({reinterpret_cast<const unsigned char*>(kInstalledArchive.data()),
                                            kInstalledArchive.size()})};
  return to_pretty_text(local_manifest_json(UpdateInfo{.updateAvailable = true, .version = "1.0", .file = entry}));
}

// Whatever goes wrong with the new client's download (its digest, the
// connection cut or silent part-way), the client the player has stays as it
// was, byte for byte, and so does its record: the check still names it as
// installed and offers the update again.
TEST_F(ClientUpdate, FailedDownloadKeepsTheInstalledClient) {
  // Both servers promise 4096 bytes more than kArchive. cut closes after the body; stalled sends
  // it and then holds the connection, so only the 1s timeout set below ends the read.
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kArchive.size() + 4096) + "\r\n";
  test::RawHttpServer cut(head + "Connection: close\r\n\r\n" + kArchive);
  test::RawHttpServer stalled([&](const std::string&, test::RawConnection& c) {
    if (c.send(head + "\r\n" + kArchive)) c.wait();
  });
  struct Case {
    const char* name;
    const test::RawHttpServer* server;  // none: the site's own download address
    std::string hash;
    const char* error_start;
  };
  // The two connection cases pin no wording, only that the message is non-empty.
  const Case cases[] = {
      {"digest_differs", nullptr, std::string(64, '0'), "Download failed integrity check. Expected hash "},
      {"cut_part_way", &cut, kArchiveHash, ""},
      {"silent_until_the_time_out", &stalled, kArchiveHash, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::spit(data("client.jar"), kInstalledArchive);
    test::spit(data("manifest.json"), installed_manifest());
    std::string url;
    if (c.server) {
      context.settings.cdn_base_url = c.server->base_url();
      url = R"(, "url": ")" + c.server->url("/client.jar") + "\"";
    }
    publish(manifest_text("2.0", "[" + standalone_entry("2.0", c.hash, url) + "]"));
    auto info = check();
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ((*info)["currentVersion"], "1.0");

    // Reset straight after the download, so each following check uses the default timeout.
    context.http_timeout = 1s;
    auto failed = download(*info);
    context.http_timeout.reset();
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with(c.error_start)) << failed.error();
    EXPECT_FALSE(failed.error().empty());
    EXPECT_EQ(test::slurp(data("client.jar")), kInstalledArchive);
    EXPECT_EQ(test::slurp(data("manifest.json")), installed_manifest());
    EXPECT_EQ(data_files(), (std::vector<std::string>{"client.jar", "manifest.json"}));

    // After every kind of failure the check still reports 1.0 installed and offers 2.0.
    auto again = check();
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ((*again)["updateAvailable"], true);
    EXPECT_EQ((*again)["version"], "2.0");
    EXPECT_EQ((*again)["currentVersion"], "1.0");
  }
}

// The disk fills up while the new client is saved: whether the archive or
// its record does not fit, the installed client and its record stay as they
// were, and the failure is the system's text.
TEST_F(ClientUpdate, FullDiskKeepsTheInstalledClient) {
  publish(manifest_text("2.0", "[" + standalone_entry("2.0", kArchiveHash) + "]"));
  auto info = check();
  ASSERT_TRUE(info) << info.error();
  // Pages taken by the installed pair. The first case allows exactly that much, so the new archive
  // cannot be written. The second adds room for the archive but not for the new record.
  const std::uint64_t installed_pages =
      test::pages_for(kInstalledArchive.size()) + test::pages_for(installed_manifest().size());
  struct Case {
    const char* what;
    std::uint64_t pages;
    const char* error;
  };
  // A failed archive write carries the Failed to save file prefix, while a failed record write
  // gives the system text alone.
  const Case cases[] = {
      {"the archive does not fit", installed_pages, "Failed to save file: No space left on device (os error 28)"},
      {"its record does not fit", installed_pages + test::pages_for(kArchive.size()),
       "No space left on device (os error 28)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The body runs with the data directory limited to c.pages pages and reports back in a single
    // JSON string.
    const auto ran = test::run_on_small_disk(home.data_dir(), c.pages, [&] {
      test::spit(data("client.jar"), kInstalledArchive);
      test::spit(data("manifest.json"), installed_manifest());
      auto failed = download(*info);
      auto again = check();
      json files = json::object();
      // Each file is labelled by comparing its bytes with the installed archive and record, so a
      // replaced file or a leftover shows as something else.
      for (const auto& name : data_files()) files[name] = test::slurp(home.data_dir() / name) == kInstalledArchive
                                                              ? "installed archive"
                                                              : test::slurp(home.data_dir() / name) == installed_manifest()
                                                                    ? "installed record"
                                                                    : "something else";
      // A success is encoded as null, which would not equal the expected error text.
      return json{{"result", failed ? json(nullptr) : json(failed.error())},
                  {"check", again ? json::parse(again->dump()) : json(again.error())},
                  {"files", files}}
          .dump();
    });
    ASSERT_TRUE(ran.ended);
    // A reply starting with skip: means no small disk could be set up here, so the test is skipped
    // rather than failed.
    if (ran.reply.starts_with("skip: ")) GTEST_SKIP() << "no small disk here: " << ran.reply.substr(6);
    ASSERT_EQ(ran.exit_status, 0) << ran.reply;
    const json reply = json::parse(ran.reply);
    EXPECT_EQ(reply["result"], c.error);
    EXPECT_EQ(reply["files"].dump(), R"({"client.jar":"installed archive","manifest.json":"installed record"})");
    EXPECT_EQ(reply["check"]["updateAvailable"], true);
    EXPECT_EQ(reply["check"]["currentVersion"], "1.0");
  }
}

// A directory at manifest.json makes the record write fail with the system text and no prefix. By
// then the new archive has already replaced client.jar.
TEST_F(ClientUpdate, UnwritableManifestGivesTheSystemTextAlone) {
  publish(manifest_text("2.0", "[" + standalone_entry("2.0", kArchiveHash) + "]"));
  auto info = check();
  ASSERT_TRUE(info);
  fs::create_directories(data("manifest.json") / "in-the-way");
  auto failed = download(*info);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Is a directory (os error 21)");
  EXPECT_EQ(test::slurp(data("client.jar")), kArchive);
}

// A field of /proc/self/status such as VmHWM, in KiB.
long status_kib(std::string_view field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // The size and colon checks stop a field from matching a longer name that starts with it.
    // std::stol skips the spaces and stops at the kB unit. Returns -1 when the field is absent.
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
      return std::stol(line.substr(field.size() + 1));
    }
  }
  return -1;
}

// A large archive goes straight to its file: the update's memory stays
// bounded whatever the archive's size; and killed part-way, after much of
// the archive reached the disk, the update leaves the installed client and
// its record as they were, with nothing beside them.
TEST_F(ClientUpdate, ALargeArchiveGoesToItsFileInBoundedMemoryAndAKillLosesNothing) {
  constexpr std::uint64_t kMiB = 1u << 20;
  // 256 MiB plus 3 bytes, so the length is not a whole number of MiB. The stalling route stops
  // after 48 MiB.
  constexpr std::uint64_t kLarge = 256 * kMiB + 3;
  constexpr std::uint64_t kStallAt = 48 * kMiB;
  // Atomic because the content provider runs on a server thread.
  std::atomic<std::uint64_t> sent_before_stall{0};
  test::HttpTestServer files{[&](httplib::Server& s) {
    test::serve_generated(s, "/files/large.jar", kLarge);
    // The first kStallAt bytes, then silence until the client goes away.
    s.Get("/files/stalls.jar", [&](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(static_cast<std::size_t>(kLarge), "application/java-archive",
                               [&](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 // Below kStallAt, sends at most 1 MiB of generated bytes per
                                 // call. From there it sends nothing, polls for up to 30 seconds
                                 // (600 × 50 ms) while the client stays connected, then ends the
                                 // response.
                                 if (offset < kStallAt) {
                                   const auto piece =
                                       test::generated_bytes(offset, std::min<std::size_t>(length, kMiB));
                                   sent_before_stall += piece.size();
                                   return sink.write(piece.data(), piece.size());
                                 }
                                 for (int i = 0; i < 600 && sink.is_writable(); ++i) std::this_thread::sleep_for(50ms);
                                 return false;
                               });
    });
  }};
  context.settings.cdn_base_url = files.base_url();
  const std::string hash = test::generated_digest(kLarge);
  auto update_from = [&](const char* path) {
    const FileEntry entry{.os = "standalone", .version = "2.0", .url = files.url(path), .size = kLarge, .hash = hash};
    return to_json_value(UpdateInfo{.updateAvailable = true, .version = "2.0", .file = entry});
  };

  test::spit(data("client.jar"), kInstalledArchive);
  test::spit(data("manifest.json"), installed_manifest());
  // The stalled download runs in a forked child that is killed after 8 seconds. It must not end by
  // itself, and the installed pair must be untouched with nothing beside it.
  const auto killed = test::run_forked(
      [&] {
        (void)download(update_from("/files/stalls.jar"));
        return std::string("ended by itself");
      },
      8s);
  EXPECT_FALSE(killed.ended) << killed.reply;
  // Exactly kStallAt bytes left the server, so the kill came after much of the archive had
  // arrived.
  EXPECT_EQ(sent_before_stall.load(), kStallAt);
  EXPECT_TRUE(test::slurp(data("client.jar")) == kInstalledArchive);
  EXPECT_EQ(test::slurp(data("manifest.json")), installed_manifest());
  EXPECT_EQ(data_files(), (std::vector<std::string>{"client.jar", "manifest.json"}));

  const auto ran = test::run_forked(
      [&] {
        const long before = status_kib("VmRSS");
        // Writing 5 to clear_refs resets the peak resident size, so VmHWM afterwards covers this
        // download alone.
        std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts afresh from here
        auto done = download(update_from("/files/large.jar"));
        return json{{"error", done ? "" : done.error()}, {"before", before}, {"peak", status_kib("VmHWM")}}.dump();
      },
      300s);
  ASSERT_TRUE(ran.ended);
  ASSERT_EQ(ran.exit_status, 0) << ran.reply;
  const json reply = json::parse(ran.reply);
  EXPECT_EQ(reply["error"], "");
  // Growth below 64 MiB for a 256 MiB archive shows the body is streamed to disk rather than held
  // in memory.
  const long grew_kib = reply["peak"].get<long>() - reply["before"].get<long>();
  EXPECT_LT(grew_kib, 64 * 1024) << "peak " << reply["peak"] << " KiB, " << reply["before"] << " KiB before";
  // Records the measured growth in the test report for later comparison.
  RecordProperty("peak_growth_kib", std::to_string(grew_kib));
  EXPECT_EQ(fs::file_size(data("client.jar")), kLarge);
  EXPECT_EQ(data_files(), (std::vector<std::string>{"client.jar", "manifest.json"}));
  // The new record holds the generated archive's digest.
  EXPECT_NE(test::slurp(data("manifest.json")).find(hash), std::string::npos);
}

// The round trip a support person would do from a terminal.
TEST_F(ClientUpdate, ThroughTheCli) {
  // The same round trip through the command-line front end: the settings file points at the
  // server, and the check's printed JSON is fed back as updateInfo.
  publish(manifest_text("2.0", "[" + standalone_entry("2.0", kArchiveHash) + "]"));
  test::TempDir work;
  test::spit(work.path() / "settings.json", R"({"site_base_url": ")" + server.base_url() + "\"}");
  auto run = [&](const std::vector<std::string>& args) {
    return test::run_cli(args, {.settings = work.path() / "settings.json"});
  };
  const auto checked = run({"check_for_updates"});
  ASSERT_EQ(checked.status, 0) << checked.out;
  ASSERT_EQ(json::parse(checked.out)["updateAvailable"], true);
  const auto downloaded =
      run({"download_update", "{\"updateInfo\": " + checked.out.substr(0, checked.out.size() - 1) + "}"});
  ASSERT_EQ(downloaded.status, 0) << downloaded.out;
  // A successful download prints null followed by a newline.
  EXPECT_EQ(downloaded.out, "null\n");
  EXPECT_EQ(test::slurp(data("client.jar")), kArchive);
  const auto again = run({"check_for_updates"});
  ASSERT_EQ(again.status, 0);
  EXPECT_EQ(json::parse(again.out)["updateAvailable"], false);
}

}  // namespace
}  // namespace razoriv
