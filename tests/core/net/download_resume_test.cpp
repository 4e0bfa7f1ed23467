// A download over a line that breaks: the fault server cuts the body part
// way (a reset, an early close, silence until the time-out or the stall
// window) and then serves the rest as a real server would, honouring Range
// only while If-Range still names the document it holds. The body comes
// back whole, its readers see it exactly once, and the progress never goes
// back; where the rest cannot be had, the download ends with its own text.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "base/sha256.hpp"
#include "net/download.hpp"
#include "raw_http_server.hpp"

namespace razoriv {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kSize = 1u << 20;

// Version 1 or 2 of the document the server holds.
const std::string& document(int version) {
  static const std::array<std::string, 2> versions = [] {
    std::array<std::string, 2> out;
    for (int v = 0; v < 2; ++v) {
      std::mt19937 bytes(static_cast<unsigned>(v + 1));
      out[v] = std::string("PK\x03\x04", 4);
      while (out[v].size() < kSize) out[v].push_back(static_cast<char>(bytes()));
    }
    return out;
  }();
  return versions[static_cast<std::size_t>(version - 1)];
}

std::size_t at(double share) { return static_cast<std::size_t>(share * kSize); }

std::string etag(int version) { return "\"v" + std::to_string(version) + "\""; }
std::string date(int version) { return "Mon, 03 Jun 2024 10:00:0" + std::to_string(version) + " GMT"; }

enum class Cut { none, reset, close, silence };
enum class Validators { etag, last_modified, weak_etag, none };

// What the server does with one request.
struct Step {
  int status = 200;  // 200: the document, or the part a request asks for when it may; else that status
  int version = 1;
  Validators validators = Validators::etag;
  bool honours_ranges = true;
  double cut_at = 1.0;  // the share of the document after which the answer stops
  Cut cut = Cut::none;
  double range_ends_at = 1.0;  // a part answered covers the document up to here
  std::string retry_after;     // with 503
  bool no_answer = false;      // the connection closes without a word
  bool wrong_range = false;    // a part answered from the first byte, whatever was asked
};

struct Request {
  std::string range;  // "Range If-Range", or "" for neither
  Clock::time_point arrived;
};

class BreakingServer {
 public:
  explicit BreakingServer(std::vector<Step> steps) : steps_(std::move(steps)) {}

  std::string url() const { return server.url("/client.jar"); }
  std::vector<Request> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void answer(test::RawConnection& c) {
    std::size_t index = 0;
    {
      std::lock_guard lock(mutex_);
      index = requests_.size();
      const std::string range = c.header("Range");
      const std::string if_range = c.header("If-Range");
      requests_.push_back({range.empty() && if_range.empty() ? "" : range + " " + if_range, Clock::now()});
    }
    const Step& step = steps_[std::min(index, steps_.size() - 1)];
    if (step.no_answer) return;
    if (step.status == 503) {
      c.send("HTTP/1.1 503 Service Unavailable\r\nRetry-After: " + step.retry_after +
             "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }
    if (step.status != 200) {
      c.send("HTTP/1.1 " + std::to_string(step.status) +
             " Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }
    const std::string& body = document(step.version);
    std::string validator_headers;
    std::string validator;  // what an If-Range must name for the part to be sent
    switch (step.validators) {
      case Validators::etag:
        validator = etag(step.version);
        validator_headers = "ETag: " + validator + "\r\n";
        break;
      case Validators::last_modified:
        validator = date(step.version);
        validator_headers = "Last-Modified: " + validator + "\r\n";
        break;
      case Validators::weak_etag: validator_headers = "ETag: W/" + etag(step.version) + "\r\n"; break;
      case Validators::none: break;
    }
    std::size_t from = 0;
    std::size_t to = body.size();
    std::string head;
    const std::string range = c.header("Range");
    const std::string if_range = c.header("If-Range");
    if (step.honours_ranges && range.starts_with("bytes=") && range.ends_with("-") &&
        (if_range.empty() || (!validator.empty() && if_range == validator))) {
      from = std::stoul(range.substr(6));
      to = std::max(from, at(step.range_ends_at));
      const std::size_t shown = step.wrong_range ? 0 : from;
      head = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(shown) + "-" +
             std::to_string(shown + (to - from) - 1) + "/" + std::to_string(body.size()) + "\r\n";
    } else {
      head = "HTTP/1.1 200 OK\r\n";
    }
    head += "Content-Type: application/java-archive\r\nContent-Length: " + std::to_string(to - from) + "\r\n" +
            validator_headers + "Connection: close\r\n\r\n";
    const std::size_t until = step.cut == Cut::none ? to : std::clamp(at(step.cut_at), from, to);
    if (!c.send(head + body.substr(from, until - from))) return;
    switch (step.cut) {
      case Cut::reset:
        // Every byte reaches the client before the reset does.
        if (c.drain()) c.reset();
        return;
      case Cut::silence: c.wait(); return;
      case Cut::none:
      case Cut::close: return;
    }
  }

  std::vector<Step> steps_;
  std::mutex mutex_;
  std::vector<Request> requests_;

 public:
  test::RawHttpServer server{[this](const std::string&, test::RawConnection& c) { answer(c); }};
};

struct ResumeCase {
  const char* name;
  std::vector<Step> steps;
  int version = 0;                    // of the body that comes back; 0: the download fails
  std::string error;                  // the start of its message then
  std::vector<std::string> requests;  // what each request asked for
  int start_overs = 0;
  DownloadPacing pacing = {.first_wait = 1ms, .longest_wait = 8ms, .stall = 30s};
  std::chrono::milliseconds timeout = 10s;
  std::vector<std::chrono::milliseconds> least_gaps;  // between the requests, when it matters
};
void PrintTo(const ResumeCase& c, std::ostream* os) { *os << c.name; }

std::string rest(double share, const std::string& validator = etag(1)) {
  return "bytes=" + std::to_string(at(share)) + "- " + validator;
}

const std::string kBroken = "Failed to read download stream: ";

std::vector<ResumeCase> resume_cases() {
  const Step whole;
  const Step reset40{.cut_at = 0.4, .cut = Cut::reset};
  const Step silent40{.cut_at = 0.4, .cut = Cut::silence};
  const Step ignores_ranges{.honours_ranges = false};
  return {
      {.name = "reset_then_rest", .steps = {reset40, whole}, .version = 1, .requests = {"", rest(0.4)}},
      {.name = "short_then_rest",
       .steps = {{.cut_at = 0.4, .cut = Cut::close}, whole},
       .version = 1,
       .requests = {"", rest(0.4)}},
      // The per-request time-out ends the first try; the next one has its own.
      {.name = "time_out_then_rest",
       .steps = {silent40, whole},
       .version = 1,
       .requests = {"", rest(0.4)},
       .timeout = 500ms},
      {.name = "stall_then_rest",
       .steps = {silent40, whole},
       .version = 1,
       .requests = {"", rest(0.4)},
       .pacing = {.first_wait = 1ms, .longest_wait = 8ms, .stall = 200ms},
       .timeout = 60s},
      // Each wait at least three quarters of a step that doubles up to the longest.
      {.name = "a_little_further_each_time",
       .steps = {{.cut_at = 0.2, .cut = Cut::reset},
                 reset40,
                 {.cut_at = 0.6, .cut = Cut::reset},
                 {.cut_at = 0.8, .cut = Cut::reset},
                 whole},
       .version = 1,
       .requests = {"", rest(0.2), rest(0.4), rest(0.6), rest(0.8)},
       .pacing = {.first_wait = 40ms, .longest_wait = 160ms, .stall = 30s},
       .least_gaps = {30ms, 60ms, 120ms, 120ms}},
      {.name = "rest_in_two_parts",
       .steps = {reset40, {.range_ends_at = 0.7}, whole},
       .version = 1,
       .requests = {"", rest(0.4), rest(0.7)}},
      {.name = "range_ignored",
       .steps = {reset40, ignores_ranges},
       .version = 1,
       .requests = {"", rest(0.4)},
       .start_overs = 1},
      {.name = "document_changed",
       .steps = {reset40, {.version = 2}},
       .version = 2,
       .requests = {"", rest(0.4)},
       .start_overs = 1},
      {.name = "last_modified_only",
       .steps = {{.validators = Validators::last_modified, .cut_at = 0.4, .cut = Cut::reset},
                 {.validators = Validators::last_modified}},
       .version = 1,
       .requests = {"", rest(0.4, date(1))}},
      // Nothing shows that a rest would belong to the same document.
      {.name = "weak_etag_only",
       .steps = {{.validators = Validators::weak_etag, .cut_at = 0.4, .cut = Cut::reset}, whole},
       .error = kBroken,
       .requests = {""}},
      {.name = "no_validator",
       .steps = {{.validators = Validators::none, .cut_at = 0.4, .cut = Cut::reset}, whole},
       .error = kBroken,
       .requests = {""}},
      // Tries that bring the body no further end it.
      {.name = "rest_brings_nothing", .steps = {reset40}, .error = kBroken, .requests = {"", rest(0.4)}},
      {.name = "range_ignored_and_cut_before_the_mark",
       .steps = {reset40, {.honours_ranges = false, .cut_at = 0.3, .cut = Cut::reset}},
       .error = kBroken,
       .requests = {"", rest(0.4)},
       .start_overs = 1},
      {.name = "rest_refused",
       .steps = {reset40, {.status = 404}},
       .error = "Download failed: HTTP 404 Not Found from ",
       .requests = {"", rest(0.4)}},
      {.name = "rest_unanswered",
       .steps = {reset40, {.no_answer = true}},
       .error = "Download failed: ",
       .requests = {"", rest(0.4)}},
      {.name = "rest_from_elsewhere",
       .steps = {reset40, {.wrong_range = true}},
       .error = kBroken + "the answer to the request for the bytes from " + std::to_string(at(0.4)) +
                " on did not carry them",
       .requests = {"", rest(0.4)}},
      {.name = "unavailable_then_whole",
       .steps = {{.status = 503, .retry_after = "1"}, whole},
       .version = 1,
       .requests = {"", ""},
       .pacing = {.first_wait = 1ms, .longest_wait = 2s, .stall = 30s},
       .least_gaps = {1s}},
      {.name = "unavailable_by_a_date_gone_by",
       .steps = {{.status = 503, .retry_after = "Wed, 21 Oct 2015 07:28:00 GMT"}, whole},
       .version = 1,
       .requests = {"", ""}},
      {.name = "cut_then_unavailable_then_rest",
       .steps = {reset40, {.status = 503, .retry_after = "0"}, whole},
       .version = 1,
       .requests = {"", rest(0.4), rest(0.4)}},
      {.name = "unavailable_for_longer_than_the_longest_wait",
       .steps = {{.status = 503, .retry_after = "3"}, whole},
       .error = "Download failed: HTTP 503 Service Unavailable from ",
       .requests = {""},
       .pacing = {.first_wait = 1ms, .longest_wait = 2s, .stall = 30s}},
      {.name = "unavailable_too_often",
       .steps = {{.status = 503, .retry_after = "0"}},
       .error = "Download failed: HTTP 503 Service Unavailable from ",
       .requests = {"", "", "", "", ""}},
  };
}

// Kept: the body is returned; not kept: it only passes through the readers
// (the client's archive, which goes straight to its file).
class Resume : public ::testing::TestWithParam<std::tuple<ResumeCase, bool>> {};

TEST_P(Resume, TheBodyComesWholeOnceOrTheDownloadEndsWithItsOwnText) {
  const auto& [c, keep_body] = GetParam();
  BreakingServer site(c.steps);

  // A reader keeping what it saw, and the digest the client update takes.
  std::string seen;
  int start_overs = 0;
  Sha256 digest;
  DownloadRequest request{
      .url = site.url(), .expected_size = kSize, .archive_check = true, .pacing = c.pacing, .keep_body = keep_body};
  request.readers.push_back({.read =
                                 [&](std::span<const unsigned char> run) {
                                   seen.append(reinterpret_cast<const char*>(run.data()), run.size());
                                   return true;
                                 },
                             .start_over =
                                 [&] {
                                   ++start_overs;
                                   seen.clear();
                                   return true;
                                 }});
  request.readers.push_back({.read =
                                 [&](std::span<const unsigned char> run) {
                                   digest.update(run);
                                   return true;
                                 },
                             .start_over =
                                 [&] {
                                   digest.restart();
                                   return true;
                                 }});
  std::mutex mutex;
  std::vector<DownloadProgress> events;
  auto client = make_http_client(c.timeout).value();
  const auto started = Clock::now();
  auto body = download_with_progress(client, request, [&](const DownloadProgress& p) {
    std::lock_guard lock(mutex);
    events.push_back(p);
  });
  const auto took = Clock::now() - started;

  if (c.version != 0) {
    ASSERT_TRUE(body) << body.error();
    const std::string& expected = document(c.version);
    const std::string got(reinterpret_cast<const char*>(body->data()), body->size());
    if (keep_body) {
      EXPECT_TRUE(got == expected) << body->size() << " bytes";
    } else {
      EXPECT_EQ(body->size(), 0u);
    }
    EXPECT_TRUE(seen == expected) << seen.size() << " bytes seen";
    EXPECT_EQ(digest.finish_hex(),
              sha256_hex({reinterpret_cast<const unsigned char*>(expected.data()), expected.size()}));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().percentage, 100u);
  } else {
    ASSERT_FALSE(body);
    EXPECT_TRUE(body.error().starts_with(c.error)) << body.error();
  }
  EXPECT_EQ(start_overs, c.start_overs);

  std::vector<std::string> asked;
  const auto requests = site.requests();
  for (const auto& r : requests) asked.push_back(r.range);
  EXPECT_EQ(asked, c.requests);
  for (std::size_t i = 0; i < c.least_gaps.size() && i + 1 < requests.size(); ++i) {
    EXPECT_GE(requests[i + 1].arrived - requests[i].arrived, c.least_gaps[i]) << "before request " << i + 2;
  }
  // Well inside the one time-out that must not be waited for.
  if (c.timeout > 10s) {
    EXPECT_LT(took, c.timeout / 2);
  }

  // The bar never goes back.
  if (!events.empty()) {
    EXPECT_EQ(events.front().percentage, 0u);
  }
  for (std::size_t i = 1; i < events.size(); ++i) {
    EXPECT_GE(events[i].percentage, events[i - 1].percentage) << "event " << i;
    EXPECT_GE(events[i].received, events[i - 1].received) << "event " << i;
  }
  if (c.error.starts_with("Download failed: HTTP") && c.requests.size() <= 1) {
    EXPECT_TRUE(events.empty()) << "a refused first request shows no progress";
  }
}

INSTANTIATE_TEST_SUITE_P(Table, Resume, ::testing::Combine(::testing::ValuesIn(resume_cases()), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "_kept" : "_not_kept");
                         });

// A reader that cannot start over keeps the download from starting over: it
// ends where the try before left it.
TEST(ResumeWithoutStartOver, EndsWithTheBrokenTry) {
  BreakingServer site({{.cut_at = 0.4, .cut = Cut::reset}, {.honours_ranges = false}});
  DownloadRequest request{.url = site.url(), .archive_check = true, .pacing = {1ms, 8ms, 30s}};
  request.readers.push_back({.read = [](std::span<const unsigned char>) { return true; }});
  auto client = make_http_client(10s).value();
  auto body = download_with_progress(client, request, [](const DownloadProgress&) {});
  ASSERT_FALSE(body);
  EXPECT_TRUE(body.error().starts_with(kBroken)) << body.error();
  EXPECT_EQ(site.requests().size(), 2u);
}

}  // namespace
}  // namespace razoriv
