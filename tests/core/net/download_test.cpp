#include "net/download.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

#include "base/sha256.hpp"
#include "generated_body.hpp"
#include "http_test_server.hpp"
#include "net_test_routes.hpp"
#include "raw_http_server.hpp"
#include "sanitizer_build.hpp"
#include "test_env.hpp"

namespace razoriv {
namespace {

constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kMiB = 1u << 20;

// A field of /proc/self/status such as VmHWM, in bytes.
std::uint64_t status_bytes(std::string_view field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
      return std::stoull(line.substr(field.size() + 1)) * 1024;  // "  1234 kB"
    }
  }
  ADD_FAILURE() << field << " missing from /proc/self/status";
  return 0;
}

// Starts the process's peak resident memory (VmHWM) afresh from what it
// holds now, so a later reading is the peak of what happened in between.
bool reset_peak_memory() {
  std::ofstream clear_refs("/proc/self/clear_refs");
  clear_refs << "5";
  clear_refs.flush();
  return clear_refs.good();
}

// One mebibyte of an archive, then a pause before the server goes on.
std::string first_mebibyte() {
  std::string bytes(kMiB, 'x');
  bytes.replace(0, 4, "PK\x03\x04", 4);
  return bytes;
}

struct ReportCase {
  const char* name;
  std::uint64_t received, total;
  double elapsed;
  std::uint64_t percentage;
  double speed;
  std::uint64_t eta;
};

class ProgressReport : public ::testing::TestWithParam<ReportCase> {};

TEST_P(ProgressReport, FollowsTheArithmeticStepByStep) {
  const auto& c = GetParam();
  auto p = progress_report(c.received, c.total, c.elapsed);
  EXPECT_EQ(p.percentage, c.percentage);
  EXPECT_DOUBLE_EQ(p.speed, c.speed);
  EXPECT_EQ(p.eta, c.eta);
  EXPECT_EQ(p.received, c.received);
  EXPECT_EQ(p.total, c.total);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProgressReport,
    ::testing::Values(
        ReportCase{"start", 0, 1000, 0.0, 0, 0.0, 0},
        ReportCase{"nothing_known", 0, 0, 0.0, 0, 0.0, 0},
        ReportCase{"half", 512, 1024, 1.0, 50, 0.5, 1},
        ReportCase{"percentage_rounds_down", 999, 1000, 1.0, 99, 1.0, 1},
        ReportCase{"no_total", 12 * 1024, 0, 1.0, 0, 12.0, 0},
        ReportCase{"past_the_total", 2000, 1000, 1.0, 100, 2.0, 0},
        ReportCase{"elapsed_floor", 1024, 2048, 0.0, 50, 1000.0, 1},
        ReportCase{"speed_half_rounds_up", 256, 0, 1.0, 0, 0.3, 0},
        // The eta uses the unrounded rate, which shows as 0.0.
        ReportCase{"eta_from_unrounded_rate", 1, 1025, 1.0, 0, 0.0, 1024},
        ReportCase{"eta_capped", 1, kMax, 1000.0, 0, 0.0, 4294967295u},
        ReportCase{"percentage_saturates", kMax / 2, kMax, 1.0, 1, 9007199254740992.0, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ZipSignature, AcceptsTheFourCombinationsOnly) {
  auto check = [](std::string s) {
    return has_zip_signature({reinterpret_cast<const unsigned char*>(s.data()), s.size()});
  };
  for (const char* good : {"PK\x03\x04", "PK\x05\x06", "PK\x03\x06", "PK\x05\x04"}) {
    EXPECT_TRUE(check(std::string(good, 4) + "rest"));
    EXPECT_TRUE(check(std::string(good, 4)));
  }
  for (std::string bad : {std::string("PK\x03", 3), std::string("PK\x01\x02", 4), std::string("pk\x03\x04", 4),
                          std::string("PK\x04\x03", 4), std::string()}) {
    EXPECT_FALSE(check(bad));
  }
}

// Larger than the room a body not kept passes through, several times over.
constexpr std::uint64_t kGeneratedSize = 112 * kMiB + 5;

class DownloadTest : public ::testing::Test {
 protected:
  // `path` on the fixture's server, or a full address.
  Result<DownloadedBody> download(const std::string& path, bool archive_check,
                                  std::optional<std::uint64_t> expected_size = std::nullopt,
                                  std::uint64_t timeout = 5) {
    auto client = make_http_client(timeout).value();
    const std::string url = path.starts_with("http") ? path : server.url(path);
    return download_with_progress(client, {url, expected_size, archive_check}, on_progress);
  }

  static std::string as_text(const DownloadedBody& body) {
    return {reinterpret_cast<const char*>(body.data()), body.size()};
  }

  test::HttpTestServer server{[](httplib::Server& s) {
    test::add_common_routes(s);
    s.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(big_body(), "application/zip");
    });
    // Announces a length no computer holds, then sends nothing.
    s.Get("/huge", [](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(std::size_t{1} << 60, "application/zip",
                               [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
    });
    // Announce 3 GiB and send 1 MiB: one hangs up after a pause, the other
    // (no length, the caller expects 3 GiB) ends the body after it.
    s.Get("/lying-length", [](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(std::size_t{3} << 30, "application/zip",
                               [](std::size_t, std::size_t, httplib::DataSink& sink) {
                                 const std::string bytes = first_mebibyte();
                                 sink.write(bytes.data(), bytes.size());
                                 std::this_thread::sleep_for(std::chrono::seconds(2));
                                 return false;
                               });
    });
    s.Get("/short-of-expected", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/zip", [](std::size_t, httplib::DataSink& sink) {
        const std::string bytes = first_mebibyte();
        sink.write(bytes.data(), bytes.size());
        std::this_thread::sleep_for(std::chrono::seconds(2));
        sink.done();
        return true;
      });
    });
    test::serve_generated(s, "/generated", kGeneratedSize);
    s.Get("/late-body", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/zip", test::drip(1, 4, std::chrono::milliseconds(400)));
    });
  }};
  std::mutex mutex;
  std::vector<DownloadProgress> events;
  ProgressCallback on_progress = [this](const DownloadProgress& progress) {
    std::lock_guard lock(mutex);
    events.push_back(progress);
  };

  static const std::string& big_body() {
    static const std::string body = [] {
      std::string b("PK\x03\x04", 4);
      for (int i = 0; b.size() < (5u << 20) + 123; ++i) b += std::to_string(i) + ",";
      return b;
    }();
    return body;
  }
};

TEST_F(DownloadTest, ErrorStatusNamesCodeReasonAndRequestedAddressWithoutEvents) {
  struct Case {
    const char* path;
    std::string error;
  };
  for (const auto& c : {
           Case{"/not-found", "Download failed: HTTP 404 Not Found from " + server.url("/not-found")},
           Case{"/status/503", "Download failed: HTTP 503 Service Unavailable from " + server.url("/status/503")},
           Case{"/status/599", "Download failed: HTTP 599 <unknown status code> from " + server.url("/status/599")},
           Case{"/moved-to-404", "Download failed: HTTP 404 Not Found from " + server.url("/moved-to-404")},
       }) {
    auto body = download(c.path, true);
    ASSERT_FALSE(body) << c.path;
    EXPECT_EQ(body.error(), c.error);
  }
  EXPECT_TRUE(events.empty());
}

TEST_F(DownloadTest, KeepsTheWholeBodyWithOneEventPerChunk) {
  // Unframed, the buffer has to grow from nothing.
  test::RawHttpServer unframed(test::unframed_response(big_body()));
  for (const std::string& path : {server.url("/big"), unframed.url("/big")}) {
    events.clear();
    auto body = download(path, true);
    ASSERT_TRUE(body) << body.error();
    EXPECT_TRUE(as_text(*body) == big_body()) << path << ": " << body->size() << " bytes";
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front().percentage, 0u);
    EXPECT_EQ(events.front().speed, 0.0);
    EXPECT_EQ(events.front().eta, 0u);
    EXPECT_EQ(events.front().received, 0u);
    EXPECT_EQ(events.back().percentage, 100u);
    EXPECT_EQ(events.back().eta, 0u);
    EXPECT_EQ(events.back().received, big_body().size());
    // libcurl hands each receive over in pieces of 16 KiB; a chunk is what
    // one receive brought, not a piece.
    EXPECT_LT(events.size(), big_body().size() / CURL_MAX_WRITE_SIZE) << path;
  }
}

// The client archive is written and digested from these runs while the body
// arrives, so they must be the body, whole, in order, and its own bytes.
TEST_F(DownloadTest, ReadersFollowTheWholeBodyInTheReturnedBuffer) {
  test::RawHttpServer unframed(test::unframed_response(big_body()));
  for (const std::string& url : {server.url("/big"), unframed.url("/big")}) {
    SCOPED_TRACE(url);
    std::string seen;
    const unsigned char* next = nullptr;
    bool contiguous = true;
    bool quitter_called = false;
    DownloadRequest request{url, std::nullopt, true};
    request.readers.push_back({.read = [&](std::span<const unsigned char> run) {
      if (next && run.data() != next) contiguous = false;
      next = run.data() + run.size();
      seen.append(reinterpret_cast<const char*>(run.data()), run.size());
      return true;
    }});
    // Gives up at once; the download and the other reader go on.
    request.readers.push_back({.read = [&](std::span<const unsigned char>) { return !(quitter_called = true); }});
    auto client = make_http_client(5).value();
    auto body = download_with_progress(client, request, on_progress);
    ASSERT_TRUE(body) << body.error();
    EXPECT_TRUE(as_text(*body) == big_body());
    EXPECT_TRUE(seen == big_body()) << seen.size() << " bytes seen";
    EXPECT_TRUE(contiguous);
    EXPECT_EQ(next, body->data() + body->size());
    EXPECT_TRUE(quitter_called);
  }
}

TEST_F(DownloadTest, WithoutAnyLengthPercentageStaysZeroUntilTheEnd) {
  test::RawHttpServer unframed(test::unframed_response(test::kUnframedBody));
  auto body = download(unframed.url("/"), false);
  ASSERT_TRUE(body) << body.error();
  EXPECT_EQ(body->size(), test::kUnframedBody.size());
  for (std::size_t i = 0; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i].percentage, 0u);
    EXPECT_EQ(events[i].eta, 0u);
  }
  EXPECT_EQ(events.back().percentage, 100u);
  EXPECT_EQ(events.back().eta, 0u);
}

TEST_F(DownloadTest, ABodyLongerThanExpectedEndsWithTheReceivedCount) {
  test::RawHttpServer unframed(test::unframed_response(test::kUnframedBody));
  auto body = download(unframed.url("/"), true, 10000);
  ASSERT_TRUE(body) << body.error();
  EXPECT_EQ(body->size(), test::kUnframedBody.size());
  EXPECT_EQ(events.front().percentage, 0u);
  for (std::size_t i = 1; i < events.size(); ++i) {
    EXPECT_EQ(events[i].eta, 0u) << i;
    if (i + 1 < events.size()) {
      EXPECT_EQ(events[i].percentage, 100u) << "received passed the total";
    }
  }
  EXPECT_EQ(events.back().percentage, 100u);
}

TEST_F(DownloadTest, EmptyBodyFailsTheArchiveCheckAsBinary) {
  auto body = download("/empty", true, 5000);
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error(), "Download from " + server.url("/empty") +
                              " is not a valid client JAR (got 0 bytes). Server may have returned an error page: "
                              "(binary)");
  ASSERT_EQ(events.size(), 2u) << "the first and the final event";
  EXPECT_EQ(events.back().percentage, 0u) << "Content-Length 0 is the total, not the expected size";
}

TEST_F(DownloadTest, AnHtmlPageWithStatus200ShowsItsFirstLine) {
  auto body = download("/html", true);
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error(), "Download from " + server.url("/html") + " is not a valid client JAR (got " +
                              std::to_string(test::kHtmlPage.size()) +
                              " bytes). Server may have returned an error page: <!DOCTYPE html>");
  EXPECT_TRUE(download("/html", false)) << "the launcher package is not checked";
}

// The excerpt is the first line of the decoded head of the body; only an
// empty body reads "(binary)".
TEST_F(DownloadTest, ExcerptIsTheFirstLineOfTheDecodedHead) {
  const std::pair<std::string, std::string> cases[] = {
      {"\n<html>", ""},
      {"\r\n<html>", ""},
      {"a\xE2\x82z\r\nrest", "a\xEF\xBF\xBDz"},
      {std::string(130, 'x'), std::string(120, 'x')},
  };
  for (const auto& [sent, excerpt] : cases) {
    test::HttpTestServer page([sent](httplib::Server& s) {
      s.Get("/", [sent](const httplib::Request&, httplib::Response& res) { res.set_content(sent, "text/html"); });
    });
    auto body = download(page.url("/"), true);
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error(), "Download from " + page.url("/") + " is not a valid client JAR (got " +
                                std::to_string(sent.size()) + " bytes). Server may have returned an error page: " +
                                excerpt);
  }
}

TEST_F(DownloadTest, AnEmptyArchiveAfterTenRedirectsIsAccepted) {
  auto body = download("/chain/10", true);
  ASSERT_TRUE(body) << body.error();
  EXPECT_EQ(as_text(*body), test::kEmptyZip);
  auto eleven = download("/chain/11", true);
  ASSERT_FALSE(eleven);
  EXPECT_TRUE(eleven.error().starts_with("Download failed: ")) << eleven.error();
  EXPECT_EQ(eleven.error().find("HTTP 302"), std::string::npos) << eleven.error();
}

TEST_F(DownloadTest, TheFirstEventComesBeforeTheBody) {
  std::vector<std::chrono::steady_clock::time_point> at;
  on_progress = [&](const DownloadProgress& progress) {
    at.push_back(std::chrono::steady_clock::now());
    events.push_back(progress);
  };
  auto body = download("/late-body", false);
  ASSERT_TRUE(body) << body.error();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].speed, 0.0);
  EXPECT_EQ(events[0].eta, 0u);
  EXPECT_GE(at[1] - at[0], std::chrono::milliseconds(300));
}

TEST_F(DownloadTest, TimesOutWhileBytesStillArrive) {
  auto body = download("/drip", false, std::nullopt, 1);
  ASSERT_FALSE(body);
  EXPECT_TRUE(body.error().starts_with("Failed to read download stream: ")) << body.error();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().percentage, 0u) << "no final event after a broken body";
}

TEST_F(DownloadTest, AnAnnouncedLengthTooLargeToHoldFailsCleanly) {
  auto body = download("/huge", true);
  ASSERT_FALSE(body);
  EXPECT_TRUE(body.error().starts_with("Download failed: cannot reserve memory")) << body.error();
  EXPECT_TRUE(events.empty());
}

// What a download holds follows the bytes that arrived, whatever length was
// announced or expected: a lying server costs no memory.
TEST_F(DownloadTest, MemoryFollowsTheBytesReceivedNotTheAnnouncement) {
  struct Case {
    const char* path;
    std::optional<std::uint64_t> expected_size;
    bool returns_body;
  };
  for (const auto& c : {Case{"/lying-length", std::nullopt, false}, Case{"/short-of-expected", 3ull << 30, true}}) {
    SCOPED_TRACE(c.path);
    auto client = make_http_client(30).value();
    DownloadRequest request{server.url(c.path), c.expected_size, true};
    request.memory_ceiling = 4ull << 30;  // holds the announcement on any test machine
    const std::uint64_t before = status_bytes("VmRSS");
    ASSERT_TRUE(reset_peak_memory());
    {
      auto body = download_with_progress(client, request, on_progress);
      ASSERT_EQ(static_cast<bool>(body), c.returns_body) << (body ? "" : body.error());
      if (body) {
        EXPECT_EQ(body->size(), kMiB);
      } else {
        EXPECT_TRUE(body.error().starts_with("Failed to read download stream: ")) << body.error();
      }
    }
    const std::uint64_t peak = status_bytes("VmHWM");
    EXPECT_LT(peak - std::min(peak, before), 128 * kMiB + kMiB)
        << "peak " << peak / kMiB << " MiB, " << before / kMiB << " MiB before";
  }
}

// A body not kept passes through its readers only, in bounded memory: each
// reader sees it whole, in order, once, however slow the others are, and a
// reader that gives up (or throws) neither stops the others nor holds the
// download.
TEST_F(DownloadTest, ABodyNotKeptPassesThroughItsReadersInBoundedMemory) {
  struct Quitter {
    const char* name;
    std::uint64_t after;  // bytes seen before it gives up
    bool throws;
  };
  for (const auto& q : {Quitter{"gives_up_at_once", 0, false}, Quitter{"gives_up_later", 40 * kMiB, false},
                        Quitter{"throws_later", 40 * kMiB, true}}) {
    SCOPED_TRACE(q.name);
    Sha256 digest;
    std::uint64_t seen = 0;
    bool in_order = true;
    DownloadRequest request{.url = server.url("/generated"), .archive_check = true, .keep_body = false};
    // Slow: the download waits for it rather than holding the bytes.
    request.readers.push_back({.read = [&](std::span<const unsigned char> run) {
      const std::string expected = test::generated_bytes(seen, std::min<std::size_t>(run.size(), 64));
      in_order = in_order && std::memcmp(run.data(), expected.data(), expected.size()) == 0;
      seen += run.size();
      digest.update(run);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return true;
    }});
    std::uint64_t quitter_seen = 0;
    request.readers.push_back({.read = [&](std::span<const unsigned char> run) {
      if (quitter_seen >= q.after) {
        if (q.throws) throw std::runtime_error("reader broke");
        return false;
      }
      quitter_seen += run.size();
      return true;
    }});
    auto client = make_http_client(60).value();
    const std::uint64_t before = status_bytes("VmRSS");
    ASSERT_TRUE(reset_peak_memory());
    auto body = download_with_progress(client, request, on_progress);
    const std::uint64_t peak = status_bytes("VmHWM");
    ASSERT_TRUE(body) << body.error();
    EXPECT_EQ(body->size(), 0u);
    EXPECT_EQ(seen, kGeneratedSize);
    EXPECT_TRUE(in_order);
    EXPECT_EQ(digest.finish_hex(), test::generated_digest(kGeneratedSize));
    EXPECT_LE(quitter_seen, q.after + 8 * kMiB);
    // AddressSanitizer keeps freed memory in quarantine, so the peak says
    // nothing about the ring there.
    if (!test::kUnderAddressSanitizer) {
      EXPECT_LT(peak - std::min(peak, before), 64 * kMiB)
          << "peak " << peak / kMiB << " MiB, " << before / kMiB << " MiB before";
    }
  }
}

// A body not kept goes to a file: the room it may take is the disk's, and a
// body that cannot fit fails as a full disk does, announced or not.
TEST_F(DownloadTest, ABodyNotKeptStopsAtTheStoreCeiling) {
  const std::string body_bytes = first_mebibyte();
  test::RawHttpServer unframed(test::unframed_response(body_bytes));
  const std::string full = "Failed to save file: No space left on device (os error 28)";
  struct Case {
    std::string url;
    std::uint64_t ceiling;
    std::string error;  // empty: the readers see the body whole
  };
  for (const auto& c : {
           Case{unframed.url("/"), kMiB, ""},
           Case{unframed.url("/"), kMiB - 1, full},
           Case{server.url("/generated"), kGeneratedSize - 1, full},
           Case{server.url("/huge"), kMiB, full},
       }) {
    SCOPED_TRACE(c.url + " ceiling " + std::to_string(c.ceiling));
    std::uint64_t seen = 0;
    DownloadRequest request{.url = c.url, .archive_check = true, .keep_body = false, .store_ceiling = c.ceiling};
    request.readers.push_back({.read = [&](std::span<const unsigned char> run) {
      seen += run.size();
      return true;
    }});
    auto client = make_http_client(5).value();
    auto body = download_with_progress(client, request, on_progress);
    if (c.error.empty()) {
      ASSERT_TRUE(body) << body.error();
      EXPECT_EQ(seen, body_bytes.size());
    } else {
      ASSERT_FALSE(body);
      EXPECT_EQ(body.error(), c.error);
    }
  }
}

// A body without a length, or longer than expected, stops at the ceiling; an
// announcement beyond it is refused before the body is read.
TEST_F(DownloadTest, TheBodyStopsAtTheMemoryCeilingWithAClearMessage) {
  const std::string body_bytes = first_mebibyte();
  test::RawHttpServer unframed(test::unframed_response(body_bytes));
  struct Case {
    std::string url;
    std::optional<std::uint64_t> expected_size;
    std::uint64_t ceiling;
    std::string error;  // empty: the body comes back whole
  };
  const std::string too_small = "Failed to read download stream: the body does not fit in the 1048575 bytes of "
                                "memory available for it";
  for (const auto& c : {
           Case{unframed.url("/"), std::nullopt, kMiB, ""},
           Case{unframed.url("/"), std::nullopt, kMiB - 1, too_small},
           Case{unframed.url("/"), 1000, kMiB - 1, too_small},
           Case{server.url("/big"), std::nullopt, kMiB,
                "Download failed: cannot reserve memory for the " + std::to_string(big_body().size()) +
                    " bytes announced by " + server.url("/big") + ": 1048576 bytes of memory are available"},
       }) {
    SCOPED_TRACE(c.url + " ceiling " + std::to_string(c.ceiling));
    events.clear();
    auto client = make_http_client(5).value();
    DownloadRequest request{c.url, c.expected_size, true};
    request.memory_ceiling = c.ceiling;
    auto body = download_with_progress(client, request, on_progress);
    if (c.error.empty()) {
      ASSERT_TRUE(body) << body.error();
      EXPECT_TRUE(as_text(*body) == body_bytes);
    } else {
      ASSERT_FALSE(body);
      EXPECT_EQ(body.error(), c.error);
    }
  }
  EXPECT_TRUE(events.empty()) << "the refused announcement emits nothing";
}

// Under the memory limit of a control group, cgroup v1 or v2, a download
// leaves an eighth of the room, and at least 64 MiB, for everything else the
// launcher and the desktop do meanwhile; beyond that it fails with a text
// rather than having the process ended by the kernel. The kernel's files
// are the test's own, so no privilege is needed and the machine's own
// memory does not matter.
TEST_F(DownloadTest, LeavesRoomUnderTheControlGroupsMemoryLimit) {
  // 8 MiB without a length, then the connection closes.
  const std::string unframed_bytes = first_mebibyte() + std::string(7 * kMiB, 'y');
  test::RawHttpServer unframed(test::unframed_response(unframed_bytes));
  // 40 MiB announced, the first four bytes sent.
  test::RawHttpServer announced("HTTP/1.1 200 OK\r\nContent-Length: 41943040\r\n\r\nPK\x03\x04");
  const std::string meminfo = "MemTotal:       32000000 kB\nMemAvailable:   16000000 kB\nSwapFree:              0 kB\n";
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;  // under proc/ and cgroup/ of a fake root
    std::string url;
    std::string error;  // empty: the body comes back whole
  };
  const std::vector<Case> cases = {
      // 68 MiB of room leaves 4 MiB.
      {"v1_own_group",
       {{"proc/self/cgroup", "7:memory:/user.slice/app.scope\n1:name=systemd:/user.slice/app.scope\n"},
        {"cgroup/memory/user.slice/app.scope/memory.limit_in_bytes", std::to_string(68 * kMiB) + "\n"},
        {"cgroup/memory/user.slice/app.scope/memory.stat", "cache 0\nrss 0\ntotal_cache 0\ntotal_rss 0\n"}},
       unframed.url("/"),
       "Failed to read download stream: the body does not fit in the 4194304 bytes of memory available for it"},
      // 136 MiB less 36 MiB in use leaves 100 MiB of room, of which 36 MiB
      // may be taken.
      {"v2_announced_near_the_limit",
       {{"proc/self/cgroup", "0::/user.slice/app.scope\n"},
        {"cgroup/user.slice/app.scope/memory.max", std::to_string(136 * kMiB) + "\n"},
        {"cgroup/user.slice/app.scope/memory.stat", "anon " + std::to_string(36 * kMiB) + "\nfile 0\n"}},
       announced.url("/"),
       "Download failed: cannot reserve memory for the 41943040 bytes announced by " + announced.url("/") +
           ": 37748736 bytes of memory are available"},
      // In a container the mount's root is the process's own group, whatever
      // path the group has on the host.
      {"v1_container_with_room",
       {{"proc/self/cgroup", "9:memory:/docker/3f2a\n"},
        {"cgroup/memory/memory.limit_in_bytes", std::to_string(1024 * kMiB) + "\n"},
        {"cgroup/memory/memory.stat", "total_rss " + std::to_string(100 * kMiB) + "\n"}},
       unframed.url("/"),
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir root;
    test::spit(root.path() / "proc/meminfo", meminfo);
    for (const auto& [path, text] : c.files) test::spit(root.path() / path, text);
    auto client = make_http_client(30).value();
    DownloadRequest request{c.url, std::nullopt, true};
    request.memory_files = {root.path() / "proc", root.path() / "cgroup"};
    auto body = download_with_progress(client, request, on_progress);
    if (c.error.empty()) {
      ASSERT_TRUE(body) << body.error();
      EXPECT_TRUE(as_text(*body) == unframed_bytes);
    } else {
      ASSERT_FALSE(body);
      EXPECT_EQ(body.error(), c.error);
    }
  }
}

// A body that never ends, chunked or delimited by a connection that is never
// closed, stops at the memory ceiling long before the time-out, and the
// server is told to stop soon after.
TEST_F(DownloadTest, AnEndlessBodyStopsAtTheMemoryCeiling) {
  for (const bool chunked : {true, false}) {
    SCOPED_TRACE(chunked ? "chunked" : "unframed");
    test::RawHttpServer endless([chunked](const std::string&, test::RawConnection& c) {
      const std::string piece = std::string("PK\x03\x04", 4) + std::string((64u << 10) - 4, 'x');
      const std::string framed = chunked ? "10000\r\n" + piece + "\r\n" : piece;
      if (!c.send(std::string("HTTP/1.1 200 OK\r\n") + (chunked ? "Transfer-Encoding: chunked\r\n" : "") + "\r\n")) return;
      while (c.send(framed)) {
      }
    });
    auto client = make_http_client(60).value();
    DownloadRequest request{endless.url("/"), std::nullopt, true};
    request.memory_ceiling = 4 * kMiB;
    auto body = download_with_progress(client, request, on_progress);
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error(), "Failed to read download stream: the body does not fit in the 4194304 bytes of memory "
                            "available for it");
    // The ceiling, and what the loopback's buffers hold beyond it.
    EXPECT_LT(endless.sent(), 4 * kMiB + 24 * kMiB);
  }
}

TEST(DownloadOffline, NoServerFailsBeforeAResponse) {
  int port = 0;
  {
    test::HttpTestServer gone{[](httplib::Server&) {}};
    port = gone.port();
  }
  bool emitted = false;
  auto client = make_http_client(5).value();
  auto body = download_with_progress(client, {"http://127.0.0.1:" + std::to_string(port) + "/x", {}, true},
                                     [&](const DownloadProgress&) { emitted = true; });
  ASSERT_FALSE(body);
  EXPECT_TRUE(body.error().starts_with("Download failed: ")) << body.error();
  EXPECT_FALSE(emitted);
}

}  // namespace
}  // namespace razoriv
