// Text and JSON bodies larger than the ceiling, announced or not, or never
// ending: each command fails (or falls back) as it does for any body it
// cannot read, and stops reading at the ceiling.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>

#include "commands/command_dispatch.hpp"
#include "http_test_server.hpp"
#include "net/http_client.hpp"
#include "test_env.hpp"

namespace razoriv {
namespace {

enum class Shape {
  normal,           // the document as it is
  at_the_ceiling,   // padded to exactly the ceiling, with a length
  announced,        // one byte beyond, with a length
  unannounced,      // one byte beyond, chunked
  endless,          // chunked, never ending (until a safety stop far beyond)
};

// Far beyond the ceiling and the loopback's socket buffers together: a
// client that stops at the ceiling hangs up long before the server gets here.
constexpr std::uint64_t kSafetyStop = std::uint64_t{64} << 20;

// Pads a JSON object (or a text) with white space before its end, which
// every reader takes as it is, to exactly `size` bytes.
std::string padded(const std::string& document, std::size_t size) {
  std::string text = document;
  text.insert(text.size() - (text.ends_with('}') ? 1 : 0), size - text.size(), ' ');
  return text;
}

// The documents of a site; the one named by `target` answers in `shape`.
class CeilingSite {
 public:
  CeilingSite() {
    documents_ = {
        {"/api/launcher/config", R"({"client": {"manifest_url": ")" + server.url("/moved/manifest.json") + "\"}}"},
        {"/manifest.json", R"({"latest": {"standalone": "1.0"}, "files": []})"},
        {"/moved/manifest.json", R"({"latest": {"standalone": "2.0"}, "files": []})"},
        {"/api/updates/latest", R"({"success": true, "updates": []})"},
        {"/download/razoriv/cache_version.txt", "42"},
        {"/download/launcher/manifest.json", R"({"version": "1.7.0"})"},
        {"/download/launcher/published.json", R"({"version": "1.6.0"})"},
    };
  }

  void set(const std::string& target, Shape shape) {
    target_ = target;
    shape_ = shape;
  }
  std::uint64_t sent() const { return sent_.load(); }

  Result<ordered_json> run(const char* command) {
    Context context{.settings = build_settings()};
    context.settings.site_base_url = server.base_url();
    return dispatch_here(command, json::object(), context);
  }

 private:
  void answer(const httplib::Request& req, httplib::Response& res) {
    const std::string& document = documents_.at(req.path);
    if (req.path != target_ || shape_ == Shape::normal) {
      res.set_content(document, "application/json");
      return;
    }
    switch (shape_) {
      case Shape::at_the_ceiling:
        res.set_content(padded(document, kMaxTextBodyBytes), "application/json");
        return;
      case Shape::announced:
        res.set_content(padded(document, kMaxTextBodyBytes + 1), "application/json");
        return;
      case Shape::unannounced: {
        auto body = std::make_shared<std::string>(padded(document, kMaxTextBodyBytes + 1));
        res.set_chunked_content_provider("application/json", [body](std::size_t offset, httplib::DataSink& sink) {
          if (offset >= body->size()) {
            sink.done();
            return true;
          }
          return sink.write(body->data() + offset, std::min<std::size_t>(64u << 10, body->size() - offset));
        });
        return;
      }
      case Shape::endless:
        res.set_chunked_content_provider("application/json", [this](std::size_t, httplib::DataSink& sink) {
          const std::string piece(64u << 10, ' ');
          if (!sink.write("{\"pad\": \"", 9)) return false;
          while (sent_ < kSafetyStop) {
            if (!sink.write(piece.data(), piece.size())) return false;  // the client hung up
            sent_ += piece.size();
          }
          sink.done();
          return true;
        });
        return;
      case Shape::normal:
        return;
    }
  }

  std::map<std::string, std::string> documents_;
  std::string target_;
  Shape shape_ = Shape::normal;
  std::atomic<std::uint64_t> sent_{0};

 public:
  test::HttpTestServer server{[this](httplib::Server& s) {
    s.Get(".*", [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
  }};
};

struct CeilingCase {
  const char* name;
  const char* target;
  const char* command;
  std::function<std::string(const Result<ordered_json>&)> outcome;
  std::string within;  // the outcome for a normal body and one at the ceiling
  std::string beyond;  // the outcome beyond it
};
void PrintTo(const CeilingCase& c, std::ostream* os) { *os << c.name; }

class TextBodyCeiling : public ::testing::TestWithParam<std::tuple<CeilingCase, Shape>> {};

std::string field_or_error(const Result<ordered_json>& reply, const char* key) {
  return reply ? (*reply)[key].get<std::string>() : "error: " + reply.error();
}

const std::string kTooLarge = "response body larger than 8 MiB";

TEST_P(TextBodyCeiling, BeyondItTheCommandFailsAsForAnUnreadableBody) {
  const auto& [c, shape] = GetParam();
  test::TempHome home;
  CeilingSite site;
  site.set(c.target, shape);
  const auto reply = site.run(c.command);
  const bool beyond = shape != Shape::normal && shape != Shape::at_the_ceiling;
  EXPECT_EQ(c.outcome(reply), beyond ? c.beyond : c.within);
  if (shape == Shape::endless) {
    EXPECT_LT(site.sent(), kSafetyStop) << "the client read on beyond the ceiling";
  }
}

const CeilingCase kCeilingCases[] = {
    // An unreadable configuration gives the built-in addresses.
    {"config", "/api/launcher/config", "check_for_updates",
     [](const Result<ordered_json>& r) { return field_or_error(r, "version"); }, "2.0", "1.0"},
    {"client_manifest", "/moved/manifest.json", "check_for_updates",
     [](const Result<ordered_json>& r) { return r ? std::string("ok") : r.error(); }, "ok",
     "Failed to parse manifest: " + kTooLarge},
    {"news", "/api/updates/latest", "fetch_updates",
     [](const Result<ordered_json>& r) { return r ? std::string("ok") : r.error(); }, "ok",
     "Failed to parse response: error decoding response body: " + kTooLarge},
    {"cache_version", "/download/razoriv/cache_version.txt", "check_cache_updates",
     [](const Result<ordered_json>& r) { return r ? std::string("ok") : r.error(); }, "ok",
     "Failed to read cache version: " + kTooLarge},
    // An unreadable first launcher manifest gives way to the second.
    {"launcher_manifest", "/download/launcher/manifest.json", "check_launcher_updates",
     [](const Result<ordered_json>& r) { return field_or_error(r, "latestVersion"); }, "1.7.0", "1.6.0"},
};

std::string shape_name(Shape shape) {
  switch (shape) {
    case Shape::normal: return "normal";
    case Shape::at_the_ceiling: return "at_the_ceiling";
    case Shape::announced: return "announced";
    case Shape::unannounced: return "unannounced";
    case Shape::endless: return "endless";
  }
  return "?";
}

INSTANTIATE_TEST_SUITE_P(Table, TextBodyCeiling,
                         ::testing::Combine(::testing::ValuesIn(kCeilingCases),
                                            ::testing::Values(Shape::normal, Shape::at_the_ceiling, Shape::announced,
                                                              Shape::unannounced, Shape::endless)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  shape_name(std::get<1>(info.param));
                         });

}  // namespace
}  // namespace razoriv
