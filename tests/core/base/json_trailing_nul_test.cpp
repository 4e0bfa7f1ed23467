// A NUL byte ends nothing: a document followed by one, and whatever comes
// after it, is trailing text like any other, and every reader refuses it as
// it refuses any unreadable document of its kind.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "app/settings.hpp"
#include "base/json_read.hpp"
#include "commands/command_dispatch.hpp"
#include "http_test_server.hpp"
#include "test_env.hpp"

namespace razoriv {
namespace {

// Eight bytes, a NUL and then "garbage"; the explicit length is needed, since a plain literal
// would stop at the NUL and give an empty string.
const std::string kNulThenText = std::string("\0garbage", 8);

// The site's documents, set by each case.
class Site {
 public:
  // A later publish of the same path replaces the body; the lock is needed because the server's
  // handler reads documents_ on its own threads.
  void publish(const std::string& path, std::string body) {
    std::lock_guard lock(mutex_);
    documents_[path] = std::move(body);
  }
  std::string url() const { return server_.base_url(); }

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> documents_;
  // Declared after mutex_ and documents_, so both exist before the handler can run, and the server
  // is destroyed before them.
  test::HttpTestServer server_{[this](httplib::Server& s) {
    // ".*" takes every GET; the path is then looked up exactly, and anything unpublished answers
    // 404.
    s.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      const auto found = documents_.find(req.path);
      if (found == documents_.end()) {
        res.status = 404;
        return;
      }
      res.set_content(found->second, "application/json");
    });
  }};
};

// Dumps a reply as compact JSON or prefixes its error with "error: ", so a refusal can be matched
// by how it starts.
std::string reply_text(const Result<ordered_json>& reply) { return reply ? reply->dump() : "error: " + reply.error(); }

// The test only asks whether read's output starts with refused. For some readers that is an error
// prefix, for others the fallback a refused file leads to: defaults, no characters, or the
// built-in address.
struct Reader {
  const char* name;
  std::string document;  // a good one of the reader's kind
  std::string refused;   // how what the reader makes of an unreadable one starts
  // Reads `text` where the reader finds its document; what came of it.
  std::function<std::string(const std::string& text, test::TempHome& home, Site& site, Context& context)> read;
};
// Lets gtest print a row by its name, not by its lambda and bytes.
void PrintTo(const Reader& r, std::ostream* os) { *os << r.name; }

const std::string kManifest = R"({"latest": {"standalone": "2.0"}, "files": []})";

const Reader kReaders[] = {
    {"parse_strict", R"({"a": 1})", "error: ",
     [](const std::string& text, test::TempHome&, Site&, Context&) {
       auto doc = parse_strict(text);
       return doc ? doc->dump() : "error: " + doc.error();
     }},
    {"parse_passthrough", R"({"b": 2, "a": 1})", "error: ",
     [](const std::string& text, test::TempHome&, Site&, Context&) {
       auto doc = parse_passthrough(text);
       return doc ? doc->dump() : "error: " + doc.error();
     }},
    {"settings_file", R"({"forum_base_url": "http://127.0.0.1:1"})", "error: Failed to parse settings file: ",
     [](const std::string& text, test::TempHome& home, Site&, Context&) {
       // Written into the temporary home and read back; on success the reader returns
       // forum_base_url, which can never start with "error: ".
       test::spit(home.dir.path() / "settings.json", text);
       auto settings = read_settings_file(build_settings(), home.dir.path() / "settings.json");
       return settings ? settings->forum_base_url : "error: " + settings.error();
     }},
    {"config_json", R"({"closeOnLaunch": true, "autoUpdate": false, "closeDelay": 2})",
     R"({"closeOnLaunch":false,"autoUpdate":true,"closeDelay":5})",
     [](const std::string& text, test::TempHome& home, Site&, Context& context) {
       // The refused text is the defaults, which differ from the good document in all three keys,
       // so a good read cannot match it.
       test::spit(home.settings_dir() / "config.json", text);
       return reply_text(dispatch_here("get_config", json::object(), context));
     }},
    {"characters_json",
     R"([{"id": "1", "username": "Ann", "passwordHash": "", "quickLaunch": false, "createdAt": "x"}])", "0 characters",
     [](const std::string& text, test::TempHome& home, Site&, Context& context) {
       // The good document holds one character, so only a refused file gives "0 characters".
       test::spit(home.settings_dir() / "characters.json", text);
       auto reply = dispatch_here("get_characters", json::object(), context);
       return reply ? std::to_string(reply->size()) + " characters" : "error: " + reply.error();
     }},
    {"local_manifest", kManifest, R"({"installed":true,"version":""})",
     [](const std::string& text, test::TempHome& home, Site&, Context& context) {
       // A client.jar with a ZIP signature is planted, so the answer depends on the manifest
       // alone: refused, it is installed with an empty version.
       test::spit(home.data_dir() / "client.jar", std::string("PK\x03\x04", 4) + "client");
       test::spit(home.data_dir() / "manifest.json", text);
       return reply_text(dispatch_here("get_installed_client", json::object(), context));
     }},
    {"news", R"({"success": true, "updates": []})", "error: Failed to parse response: ",
     [](const std::string& text, test::TempHome&, Site& site, Context& context) {
       // Published where fetch_updates looks, under the site_base_url that read() points at this
       // server.
       site.publish("/api/updates/latest", text);
       return reply_text(dispatch_here("fetch_updates", json::object(), context));
     }},
    {"client_manifest", kManifest, "error: Failed to parse manifest: ",
     [](const std::string& text, test::TempHome&, Site& site, Context& context) {
       site.publish("/manifest.json", text);
       auto reply = dispatch_here("check_for_updates", json::object(), context);
       // The good manifest answers "version 2.0", and a refused one fails with the parse error.
       return reply ? "version " + (*reply)["version"].get<std::string>() : "error: " + reply.error();
     }},
    // Unreadable, the remote configuration gives the built-in addresses.
    {"remote_config", R"({"client": {"manifest_url": "MOVED"}})", "version 1.0",
     [](const std::string& text, test::TempHome&, Site& site, Context& context) {
       // MOVED (5 bytes) is replaced with this site's /moved/manifest.json, which says 2.0, while
       // the default /manifest.json says 1.0. "version 1.0" therefore shows that the configuration
       // was refused and the built-in address used. Any tail comes after MOVED, so find still
       // finds it.
       std::string config = text;
       config.replace(config.find("MOVED"), 5, site.url() + "/moved/manifest.json");
       site.publish("/api/launcher/config", config);
       site.publish("/manifest.json", R"({"latest": {"standalone": "1.0"}, "files": []})");
       site.publish("/moved/manifest.json", kManifest);
       auto reply = dispatch_here("check_for_updates", json::object(), context);
       return reply ? "version " + (*reply)["version"].get<std::string>() : "error: " + reply.error();
     }},
};

class JsonTrailingNul : public ::testing::TestWithParam<Reader> {
 protected:
  // A new home, site and context for each call, so nothing from one read carries into the next.
  std::string read(const std::string& text) {
    test::TempHome home;
    Site site;
    Context context{.settings = build_settings()};
    context.settings.site_base_url = site.url();
    return GetParam().read(text, home, site, context);
  }
};

// The reader refuses the good document followed by a NUL as it refuses it
// followed by text.
TEST_P(JsonTrailingNul, IsTrailingTextLikeAnyOther) {
  const auto& reader = GetParam();
  // Checked first: if the good document were refused too, the refusals below would prove nothing.
  EXPECT_FALSE(read(reader.document).starts_with(reader.refused)) << "the good document is read";
  EXPECT_TRUE(read(reader.document + "garbage").starts_with(reader.refused)) << "so is trailing text";
  // A lone NUL, a NUL followed by text, and white space then a NUL; trailing white space is
  // allowed, so the NUL after it must still be caught.
  for (const std::string& tail : {kNulThenText, std::string(1, '\0'), " \n" + kNulThenText}) {
    const std::string with_nul = read(reader.document + tail);
    EXPECT_TRUE(with_nul.starts_with(reader.refused)) << with_nul << " (" << tail.size() << " bytes after it)";
  }
}

INSTANTIATE_TEST_SUITE_P(Table, JsonTrailingNul, ::testing::ValuesIn(kReaders),
                         [](const auto& info) { return std::string(info.param.name); });

// The refusal names the byte as trailing text does.
TEST(JsonTrailingNulText, SaysWhereTheNulIs) {
  auto doc = parse_strict(std::string("{\n  \"a\": 1\n}") + kNulThenText);
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error(),
            "parse error at line 3, column 2: syntax error while parsing value - unexpected NUL byte; "
            "expected end of input");
}

}  // namespace
}  // namespace razoriv
