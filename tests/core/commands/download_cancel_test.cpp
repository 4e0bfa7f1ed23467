// The player's Cancel of a client or cache download: a real server on
// 127.0.0.1 that sends slowly and never finishes, or breaks off and leaves
// the download waiting for its next try; only the Cancel can end either
// within the test.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "commands/command_dispatch.hpp"
#include "fake_java.hpp"
#include "http_test_server.hpp"
#include "test_env.hpp"

namespace razoriv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Far more than ever arrives: the body is endless for the test's purposes.
constexpr std::size_t kAnnounced = 100'000'000;

// How the server answers the download.
enum class Body {
  endless,  // a kilobyte every 20 ms, for ever
  cut,      // ten kilobytes, then the connection closes; the rest may be asked for
};

struct Server {
  Body body = Body::endless;
  std::atomic<int> requests{0};

  void routes(httplib::Server& server) {
    server.Get("/api/launcher/config", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    server.Get(R"(/download/.*)", [this](const httplib::Request&, httplib::Response& res) {
      ++requests;
      res.set_header("ETag", "\"v2\"");
      const Body kind = body;
      res.set_content_provider(kAnnounced, "application/zip",
                               [kind](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 std::string piece(1024, 'x');
                                 if (offset == 0) piece.replace(0, 4, "PK\x03\x04", 4);
                                 if (kind == Body::cut && offset >= 10 * 1024) return false;
                                 if (kind == Body::endless) std::this_thread::sleep_for(20ms);
                                 return sink.write(piece.data(), piece.size());
                               });
    });
  }
};

std::map<std::string, std::string> files_in(const fs::path& dir) {
  std::map<std::string, std::string> files;
  if (!fs::exists(dir)) return files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) files[fs::relative(e.path(), dir).string()] = test::slurp(e.path());
  }
  return files;
}

struct CancelCase {
  const char* name;
  const char* command;
  Body body;
};

class DownloadCancel : public ::testing::TestWithParam<CancelCase> {
 protected:
  DownloadCancel() {
    context.settings.site_base_url = server.base_url();
    context.settings.cdn_base_url = "https://cdn.razoriv.com";
    // Nothing but the Cancel ends a download within the test: no time-out,
    // no stall, and a wait between tries longer than any test.
    context.http_timeout = 600s;
    context.download_pacing = {.first_wait = 600s, .longest_wait = 600s, .stall = 600s};
  }

  test::TempHome home;
  Server site;
  test::HttpTestServer server{[this](httplib::Server& s) { site.routes(s); }};
  Context context{.settings = build_settings()};
};

TEST_P(DownloadCancel, StopsTheTransferAndLeavesTheInstalledFilesAsTheyWere) {
  const auto& c = GetParam();
  site.body = c.body;
  // What the player has now: a client with its record, and a cache.
  test::spit(home.data_dir() / "client.jar", std::string("PK\x03\x04", 4) + "the client, version 1.0");
  test::spit(home.data_dir() / "manifest.json", R"({"latest": {"standalone": "1.0"}, "files": []})");
  test::spit(home.game_dir() / "cache_version.txt", "6");
  test::spit(home.game_dir() / "maps/a.map", "old map");
  const auto data_before = files_in(home.data_dir());
  const auto game_before = files_in(home.game_dir());

  struct Seen {
    std::mutex lock;
    std::uint64_t received = 0;
  };
  auto seen = std::make_shared<Seen>();
  context.emit = [seen](std::string_view event, const ordered_json& payload) {
    if (event != "download-progress") return;
    std::lock_guard g(seen->lock);
    seen->received = std::max<std::uint64_t>(seen->received, payload.value("received", std::uint64_t{0}));
  };
  const json info = json::parse(R"({"updateInfo": {"updateAvailable": true, "version": "2.0",
      "file": {"os": "standalone", "version": "2.0", "size": 100000000, "hash": "00"}}})");
  auto download = std::async(std::launch::async, [&] {
    return dispatch_here(c.command, std::string(c.command) == "download_update" ? info : json::object(), context);
  });

  // Some of the body has arrived, and for a cut body the line is closed.
  ASSERT_TRUE(test::wait_until([&] {
    std::lock_guard g(seen->lock);
    return seen->received >= 4096;
  }, 30s));
  if (c.body == Body::cut) {
    ASSERT_TRUE(test::wait_until([&] {
      std::lock_guard g(seen->lock);
      return seen->received >= 10 * 1024;
    }, 30s));
  }
  ASSERT_EQ(download.wait_for(0s), std::future_status::timeout) << "the download ended before the Cancel";

  const auto pressed = std::chrono::steady_clock::now();
  auto cancelled = dispatch_here("cancel_download", json::object(), context);
  ASSERT_TRUE(cancelled) << cancelled.error();
  EXPECT_EQ(*cancelled, nullptr);
  // The download's own limits are ten minutes away; only the Cancel ends it.
  ASSERT_EQ(download.wait_for(60s), std::future_status::ready);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - pressed);
  std::printf("[ measured ] %s: cancelled download ended %lld ms after the press\n", c.name,
              static_cast<long long>(took.count()));
  auto result = download.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Download cancelled");
  EXPECT_EQ(site.requests.load(), 1) << "no further try after the Cancel";

  // Nothing half-written: the installed client, its record and the cache are
  // as they were, and no temporary file or cache.zip is left.
  EXPECT_EQ(files_in(home.data_dir()), data_before);
  EXPECT_EQ(files_in(home.game_dir()), game_before);
}

INSTANTIATE_TEST_SUITE_P(Table, DownloadCancel,
                         ::testing::Values(CancelCase{"client_while_receiving", "download_update", Body::endless},
                                           CancelCase{"client_waiting_to_resume", "download_update", Body::cut},
                                           CancelCase{"cache_while_receiving", "download_cache", Body::endless},
                                           CancelCase{"cache_waiting_to_resume", "download_cache", Body::cut}),
                         [](const auto& info) { return std::string(info.param.name); });

// A Cancel stops only what runs when it is pressed: pressed with nothing
// running, it leaves the next download alone.
TEST(DownloadCancelLater, APressWithNothingRunningDoesNotStopTheNextDownload) {
  test::TempHome home;
  Server site;
  site.body = Body::cut;
  test::HttpTestServer server{[&](httplib::Server& s) { site.routes(s); }};
  Context context{.settings = build_settings()};
  context.settings.site_base_url = server.base_url();
  context.download_pacing = {.first_wait = 600s, .longest_wait = 600s, .stall = 600s};
  ASSERT_TRUE(dispatch_here("cancel_download", json::object(), context));

  std::atomic<std::uint64_t> received{0};
  context.emit = [&](std::string_view event, const ordered_json& payload) {
    if (event == "download-progress") received = payload.value("received", std::uint64_t{0});
  };
  auto download = std::async(std::launch::async, [&] { return dispatch_here("download_cache", json::object(), context); });
  // The body broke off after ten kilobytes; the download now waits to ask
  // for the rest instead of failing as cancelled.
  ASSERT_TRUE(test::wait_until([&] { return received.load() >= 10 * 1024; }, 30s));
  EXPECT_EQ(download.wait_for(1s), std::future_status::timeout);
  ASSERT_TRUE(dispatch_here("cancel_download", json::object(), context));
  ASSERT_EQ(download.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(download.get().error(), "Download cancelled");
}

}  // namespace
}  // namespace razoriv
