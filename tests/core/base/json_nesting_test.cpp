// Documents nested beyond the reader's limit, from the network, from the
// user's files and from the command line: each is refused as the reader of
// that document refuses any bad one, and the process lives on.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>

#include "base/json_read.hpp"
#include "cli_run.hpp"
#include "commands/command_dispatch.hpp"
#include "http_test_server.hpp"
#include "test_env.hpp"

namespace razoriv {
namespace {

namespace fs = std::filesystem;

// Depth 2 gives "[[]]", which counts as two levels.
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// `depth` objects inside each other, the innermost empty.
std::string nested_objects(std::size_t depth) {
  // Depth 3 gives {"a": {"a": {}}}: two opening keys, the innermost {}, then depth-1 closing
  // braces.
  std::string text;
  for (std::size_t i = 1; i < depth; ++i) text += "{\"a\": ";
  text += "{}";
  return text + std::string(depth - 1, '}');
}

// The text is built from kMaxJsonDepth, so these cases follow the limit if it changes.
const std::string kDepthError = "nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels";

TEST(JsonNesting, TheLimitIsTheDeepestAcceptedDocument) {
  struct Case {
    const char* name;
    std::string text;
    bool accepted;
  };
  // Each kind has a pair at the limit and one level beyond. "mixed_one_beyond" adds an object and
  // an array around kMaxJsonDepth-1 objects, which makes one level too many. The unterminated case
  // still expects the depth error rather than an end-of-input error.
  const Case cases[] = {
      {"arrays_at_the_limit", nested_arrays(kMaxJsonDepth), true},
      {"arrays_one_beyond", nested_arrays(kMaxJsonDepth + 1), false},
      {"objects_at_the_limit", nested_objects(kMaxJsonDepth), true},
      {"objects_one_beyond", nested_objects(kMaxJsonDepth + 1), false},
      {"mixed_one_beyond", "{\"x\": [" + nested_objects(kMaxJsonDepth - 1) + "]}", false},
      {"hundred_thousand", nested_arrays(100000), false},
      {"deep_and_unterminated", std::string(100000, '['), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto strict = parse_strict(c.text);
    EXPECT_EQ(strict.has_value(), c.accepted);
    // The message is checked only when the text was refused, so a wrongly accepted case gives a
    // single failure, from the line above.
    if (!c.accepted && !strict) {
      EXPECT_EQ(strict.error(), kDepthError);
    }
  }
  // Wide is not deep.
  std::string siblings = "[";
  // A hundred thousand empty arrays inside one array is only two levels deep, so size alone is not
  // refused.
  for (int i = 0; i < 100000; ++i) siblings += "[],";
  siblings += "[]]";
  EXPECT_TRUE(parse_strict(siblings));
}

// The user's own files: beyond the limit each reads as a file that cannot be
// used, which gives the defaults; at the limit they read as usual.
struct StoredFileCase {
  const char* name;
  // The file's text with `extra` as the value of a key no record knows.
  std::function<void(const test::TempHome&, const std::string& extra)> write;
  std::size_t outer_depth;  // containers around `extra`
  std::function<std::string(Context&)> read;
  std::string as_written;  // what `read` gives at the limit
  std::string defaults;    // what it gives beyond
};
// Gives gtest the case name to print, since the struct holds std::function members it could not
// print otherwise.
void PrintTo(const StoredFileCase& c, std::ostream* os) { *os << c.name; }

class StoredFiles : public ::testing::TestWithParam<StoredFileCase> {};

TEST_P(StoredFiles, BeyondTheLimitReadAsDefaults) {
  const auto& c = GetParam();
  // Each file is tried at the limit and then one level beyond.
  for (const bool beyond : {false, true}) {
    SCOPED_TRACE(beyond ? "one level beyond" : "at the limit");
    // A fresh home each pass, so the first pass's file cannot affect the second.
    test::TempHome home;
    Context context{.settings = build_settings()};
    // extra gets kMaxJsonDepth minus outer_depth levels, so the whole file sits exactly at the
    // limit. For config, outer_depth is 1 for the top object, so extra has kMaxJsonDepth-1 levels;
    // beyond adds one more.
    c.write(home, nested_arrays(kMaxJsonDepth - c.outer_depth + (beyond ? 1 : 0)));
    EXPECT_EQ(c.read(context), beyond ? c.defaults : c.as_written);
  }
}

// Begins with the ZIP local file header signature, given with its length of 4.
const std::string kZip = std::string("PK\x03\x04", 4) + "client";

// Errors gain an "error: " prefix, so they never compare equal to a dumped reply.
std::string reply_text(const Result<ordered_json>& reply) { return reply ? reply->dump() : "error: " + reply.error(); }

// The installed version as check_for_updates sees it, against a site that
// publishes 1.2.0.
std::string client_check(Context& context) {
  // The server lives only for this call.
  test::HttpTestServer site([](httplib::Server& s) {
    s.Get("/manifest.json", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"latest": {"standalone": "1.2.0"}, "files": []})", "application/json");
    });
  });
  context.settings.site_base_url = site.base_url();
  auto reply = dispatch_here("check_for_updates", json::object(), context);
  // updateAvailable is dumped as JSON, so the result is "true" or "false".
  return reply ? (*reply)["updateAvailable"].dump() : "error: " + reply.error();
}

// characters has outer_depth 2, for the top array and the record object. For local_manifest, the
// installed 1.2.0 matches the site at the limit, giving "false"; beyond the limit the local
// manifest cannot be used, and an update is reported, giving "true".
INSTANTIATE_TEST_SUITE_P(
    Table, StoredFiles,
    ::testing::Values(
        StoredFileCase{"config",
                       [](const test::TempHome& home, const std::string& extra) {
                         test::spit(home.settings_dir() / "config.json",
                                    R"({"closeOnLaunch": true, "autoUpdate": false, "closeDelay": 2, "x": )" + extra +
                                        "}");
                       },
                       1,
                       [](Context& context) { return reply_text(dispatch_here("get_config", json(), context)); },
                       R"({"closeOnLaunch":true,"autoUpdate":false,"closeDelay":2})",
                       R"({"closeOnLaunch":false,"autoUpdate":true,"closeDelay":5})"},
        StoredFileCase{"characters",
                       [](const test::TempHome& home, const std::string& extra) {
                         test::spit(home.settings_dir() / "characters.json",
                                    R"([{"id": "1", "username": "Ann", "passwordHash": "", "quickLaunch": true,)"
                                    R"( "createdAt": "2025-11-06T11:34:32.123Z", "x": )" +
                                        extra + "}]");
                       },
                       2,
                       [](Context& context) { return reply_text(dispatch_here("get_characters", json(), context)); },
                       // No store in this context: the character says its password could not be read.
                       R"([{"id":"1","username":"Ann","passwordHash":"","quickLaunch":true,)"
                       R"("createdAt":"2025-11-06T11:34:32.123Z","passwordUnavailable":"Could not read the saved )"
                       R"(passwords from your keyring (No secret store is available). Unlock your keyring and press )"
                       R"(Check for Updates."}])",
                       "[]"},
        StoredFileCase{"local_manifest",
                       [](const test::TempHome& home, const std::string& extra) {
                         test::spit(home.data_dir() / "client.jar", kZip);
                         test::spit(home.data_dir() / "manifest.json",
                                    R"({"latest": {"standalone": "1.2.0"}, "files": [], "x": )" + extra + "}");
                       },
                       1, client_check, "false", "true"}),
    [](const auto& info) { return std::string(info.param.name); });

// A site whose documents each case sets; unknown paths answer 404.
class Site : public ::testing::Test {
 public:
  // The server thread reads bodies_ while answering requests, so every write takes the same lock.
  void publish(const std::string& path, std::string body) {
    std::lock_guard lock(mutex_);
    bodies_[path] = std::move(body);
  }
  Result<ordered_json> run(const char* command) {
    Context context{.settings = build_settings()};
    context.settings.site_base_url = server.base_url();
    context.settings.launcher_download_hosts = {"127.0.0.1"};
    return dispatch_here(command, json::object(), context);
  }

  // Members are destroyed in reverse order, so the server, declared last, stops before the mutex
  // and the map its handler uses are destroyed.
  test::TempHome home;
  std::mutex mutex_;
  std::map<std::string, std::string> bodies_;
  test::HttpTestServer server{[this](httplib::Server& s) {
    // ".*" catches every GET path, and the document map decides the answer.
    s.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      auto it = bodies_.find(req.path);
      if (it == bodies_.end()) {
        // Unknown paths get an HTML error page, so a command that asks for an unpublished document
        // sees a 404.
        res.status = 404;
        res.set_content("<!DOCTYPE html>\n<p>not here</p>", "text/html");
      } else {
        res.set_content(it->second, "application/json");
      }
    });
  }};
};

// The site's documents, each with a key the reader does not know holding
// a deep value: at the limit the document counts, beyond it the command
// treats it as it treats any unreadable one.
struct SiteDocumentCase {
  const char* name;
  const char* command;
  std::function<void(Site&, const std::string& extra)> publish;
  std::size_t outer_depth;
  // Turns the reply into a string, so both passes are checked with a single comparison.
  std::function<std::string(const Result<ordered_json>&)> outcome;
  std::string at_the_limit;
  std::string beyond;
};
void PrintTo(const SiteDocumentCase& c, std::ostream* os) { *os << c.name; }

// Joining the Site fixture with a parameter gives each case its own home, document map and server.
class SiteDocuments : public Site, public ::testing::WithParamInterface<SiteDocumentCase> {};

TEST_P(SiteDocuments, BeyondTheLimitFailAsTheCommandsOwnParseFailure) {
  const auto& c = GetParam();
  for (const bool beyond : {false, true}) {
    SCOPED_TRACE(beyond ? "one level beyond" : "at the limit");
    // Publishing again to the same path replaces the first pass's body.
    c.publish(*this, nested_arrays(kMaxJsonDepth - c.outer_depth + (beyond ? 1 : 0)));
    EXPECT_EQ(c.outcome(run(c.command)), beyond ? c.beyond : c.at_the_limit);
  }
}

// Left without its closing brace, so cases can add a key before closing it.
const std::string kManifest = R"({"latest": {"standalone": "1.2.0"}, "files": [])";

std::string field_or_error(const Result<ordered_json>& reply, const char* key) {
  // A reply without this key or with a non-string value under it would throw here rather than
  // return an error text.
  return reply ? (*reply)[key].get<std::string>() : "error: " + reply.error();
}

// news and client_manifest fail with their own prefixes in front of the depth error. remote_config
// beyond the limit falls back to the built-in /manifest.json and reports 1.2.0 rather than 2.0.
// launcher_manifest falls back to published.json and reports 1.6.0.
INSTANTIATE_TEST_SUITE_P(
    Table, SiteDocuments,
    ::testing::Values(
        SiteDocumentCase{"news", "fetch_updates",
                         [](Site& site, const std::string& extra) {
                           site.publish("/api/updates/latest", R"({"success": true, "x": )" + extra + "}");
                         },
                         1,
                         [](const Result<ordered_json>& reply) {
                           return reply ? std::string("ok") : reply.error();
                         },
                         "ok", "Failed to parse response: error decoding response body: " + kDepthError},
        SiteDocumentCase{"client_manifest", "check_for_updates",
                         [](Site& site, const std::string& extra) {
                           site.publish("/manifest.json", kManifest + R"(, "x": )" + extra + "}");
                         },
                         1, [](const Result<ordered_json>& reply) { return field_or_error(reply, "version"); },
                         "1.2.0", "error: Failed to parse manifest: error decoding response body: " + kDepthError},
        // An unusable configuration gives the built-in manifest address.
        SiteDocumentCase{"remote_config", "check_for_updates",
                         [](Site& site, const std::string& extra) {
                           site.publish("/manifest.json", kManifest + "}");
                           site.publish("/moved.json", R"({"latest": {"standalone": "2.0"}, "files": []})");
                           // The configuration names this server's /moved.json, so following it
                           // gives 2.0 and ignoring it gives 1.2.0.
                           site.publish("/api/launcher/config", R"({"client": {"manifest_url": ")" +
                                                                    site.server.url("/moved.json") +
                                                                    R"("}, "x": )" + extra + "}");
                         },
                         1, [](const Result<ordered_json>& reply) { return field_or_error(reply, "version"); }, "2.0",
                         "1.2.0"},
        // An unusable first launcher manifest gives way to the second.
        SiteDocumentCase{"launcher_manifest", "check_launcher_updates",
                         [](Site& site, const std::string& extra) {
                           site.publish("/download/launcher/manifest.json",
                                        R"({"version": "1.7.0", "x": )" + extra + "}");
                           site.publish("/download/launcher/published.json", R"({"version": "1.6.0"})");
                         },
                         1, [](const Result<ordered_json>& reply) { return field_or_error(reply, "latestVersion"); },
                         "1.7.0", "1.6.0"}),
    [](const auto& info) { return std::string(info.param.name); });

// The command-line tool prints what it gets: a document it could not print
// would have ended it (as it would end the window's bridge) long before.
TEST_F(Site, AHundredThousandLevelsOfNewsFailInTheCommandLineTool) {
  publish("/api/updates/latest", nested_arrays(100000));
  // The settings file points the command-line tool at this test server.
  test::spit(home.dir.path() / "settings.json", json{{"site_base_url", server.base_url()}}.dump());
  const auto run = test::run_cli({"fetch_updates"}, {.settings = home.dir.path() / "settings.json"});
  // A normal exit shows that the hundred-thousand-level document did not crash the process.
  ASSERT_TRUE(run.exited) << "killed by a signal";
  EXPECT_EQ(run.status, 1);
  // The error is printed as a single JSON string followed by a newline.
  EXPECT_EQ(run.out, json("Failed to parse response: error decoding response body: " + kDepthError).dump() + "\n");
}

TEST(JsonNestingCli, ArgumentsAndSettingsFilesAreReadWithTheLimit) {
  test::TempHome home;
  // deep alone is exactly at the limit, but inside the {"x": ...} object it becomes
  // kMaxJsonDepth+1 levels.
  const auto deep = nested_arrays(kMaxJsonDepth);  // one beyond inside the argument object
  test::spit(home.dir.path() / "settings.json", R"({"x": )" + deep + "}");
  // The argument object and the settings file are each refused with their own prefix.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"write_log", "{\"message\": \"hello\", \"x\": " + deep + "}"}, "Failed to parse arguments: " + kDepthError},
      {{"--settings", (home.dir.path() / "settings.json").string(), "get_launcher_version"},
       "Failed to parse settings file: " + kDepthError},
  };
  for (const auto& [arguments, message] : cases) {
    SCOPED_TRACE(arguments.front());
    const auto run = test::run_cli(arguments);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, json(message).dump() + "\n");
  }
  // write_log was refused before anything reached the log.
  EXPECT_FALSE(fs::exists(home.data_dir() / "launcher.log")) << "nothing was logged";
}

}  // namespace
}  // namespace razoriv
