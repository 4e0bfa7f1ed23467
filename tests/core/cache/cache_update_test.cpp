#include "cache/cache_update.hpp"

#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "base/byte_size_text.hpp"
#include "base/sha256.hpp"
#include "cache_zip_fixture.hpp"
#include "cli_run.hpp"
#include "generated_body.hpp"
#include "commands/command_dispatch.hpp"
#include "http_test_server.hpp"
#include "net/body_text.hpp"
#include "real_zip_writers.hpp"
#include "small_disk.hpp"
#include "test_env.hpp"

namespace razoriv {
namespace {

namespace fs = std::filesystem;
using test::entry;
using test::make_cache_zip;
using test::slurp;
using test::spit;

struct DecodeCase {
  const char* name;
  std::string body;
  const char* content_type;
  std::string text;
};

class DecodeBody : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeBody, UsesTheNamedCharsetAndReplacesWhatIsInvalid) {
  EXPECT_EQ(decode_body_text(GetParam().body, GetParam().content_type), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DecodeBody,
    ::testing::Values(
        DecodeCase{"no_header", "7\n", "", "7\n"}, DecodeCase{"no_charset", "caf\xC3\xA9", "text/plain", "caf\xC3\xA9"},
        DecodeCase{"latin1", "caf\xE9", "text/plain; charset=ISO-8859-1", "caf\xC3\xA9"},
        DecodeCase{"quoted_and_cased", "caf\xE9", "text/plain;CHARSET=\"latin1\"", "caf\xC3\xA9"},
        DecodeCase{"windows_1252", "\x80", "text/plain; format=flowed; charset=windows-1252", "\xE2\x82\xAC"},
        DecodeCase{"utf16", std::string("7\0.\0", 4), "text/plain; charset=UTF-16LE", "7."},
        DecodeCase{"invalid_utf8", "\xFF" "7\xC3", "text/plain; charset=utf-8", "\xEF\xBF\xBD" "7\xEF\xBF\xBD"},
        DecodeCase{"invalid_in_charset", "a\x80z", "text/plain; charset=us-ascii", "a\xEF\xBF\xBDz"},
        DecodeCase{"unknown_charset_reads_as_utf8", "\xC3\xA9\xFF", "text/plain; charset=x-no-such", "\xC3\xA9\xEF\xBF\xBD"},
        DecodeCase{"maximal_ill_formed_sequence", "a\xE2\x82z", "text/plain", "a\xEF\xBF\xBDz"},
        DecodeCase{"nul_kept", std::string("7\0" "8", 3), "", std::string("7\0" "8", 3)},
        // iconv reads this spelling as UTF-8, and lets a code point above
        // U+10FFFF through.
        DecodeCase{"beyond_unicode_through_iconv", "7\xF4\x90\x80\x80", "text/plain; charset=\xC2\xA0utf-8",
                   "7\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}),
    [](const auto& info) { return std::string(info.param.name); });

// The site: version text, archive and remote configuration, each settable.
struct Site {
  std::mutex mutex;
  int version_status = 200;
  std::string version_body = "7\n";
  std::string version_type = "text/plain";
  std::string archive;
  std::string archive_type = "application/zip";
  std::string config = "{}";
  int archive_requests = 0;

  test::HttpTestServer server{[this](httplib::Server& s) {
    s.Get("/download/razoriv/cache_version.txt", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex);
      res.status = version_status;
      res.set_content(version_body, version_type);
    });
    s.Get("/download/razoriv/cache.zip", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex);
      ++archive_requests;
      res.set_content(archive, archive_type);
    });
    s.Get("/elsewhere/version", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("42", "text/plain");
    });
    s.Get("/elsewhere/cache.zip", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex);
      res.set_content(archive, "application/zip");
    });
    s.Get("/api/launcher/config", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex);
      res.set_content(config, "application/json");
    });
    // Announces more than it sends, then hangs up.
    s.Get("/broken/version", [](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(1000, "text/plain", [](std::size_t, std::size_t, httplib::DataSink& sink) {
        sink.write("7", 1);
        return false;
      });
    });
  }};
};

class CacheUpdate : public ::testing::Test {
 protected:
  test::TempHome home;
  Site site;
  Context context{.settings = [this] {
    auto s = build_settings();
    s.site_base_url = site.server.base_url();
    return s;
  }()};
  std::vector<ordered_json> events;

  CacheUpdate() {
    context.emit = [this](std::string_view name, const ordered_json& payload) {
      if (name == "download-progress") events.push_back(payload);
    };
  }
  fs::path game(const std::string& name = "") const { return home.game_dir() / name; }
  std::string log() const { return slurp(home.data_dir() / "launcher.log"); }
  Result<ordered_json> check() { return dispatch_here("check_cache_updates", json::object(), context); }
  Result<ordered_json> download() { return dispatch_here("download_cache", json::object(), context); }

  // razoriv-cli pointed at the site.
  test::CliRun run_cli(const std::string& command) {
    spit(cli_dir.path() / "settings.json", R"({"site_base_url": ")" + site.server.base_url() + "\"}");
    return test::run_cli({command}, {.settings = cli_dir.path() / "settings.json"});
  }
  test::TempDir cli_dir;
};

struct CheckCase {
  const char* name;
  int status;
  std::string published;
  const char* content_type;
  std::optional<std::string> stored;
  bool update;
  std::string current;
  std::string latest;
};

class CheckCacheVersion : public CacheUpdate, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(CheckCacheVersion, ComparesTrimmedTexts) {
  const auto& c = GetParam();
  site.version_status = c.status;
  site.version_body = c.published;
  site.version_type = c.content_type;
  if (c.stored) spit(game("cache_version.txt"), *c.stored);
  auto result = check();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->dump(), ordered_json({{"updateAvailable", c.update}, {"currentVersion", c.current},
                                          {"latestVersion", c.latest}})
                                .dump());
}

INSTANTIATE_TEST_SUITE_P(
    Table, CheckCacheVersion,
    ::testing::Values(
        CheckCase{"same_after_line_feed", 200, "7\n", "text/plain", "7", false, "7", "7"},
        CheckCase{"stored_with_white_space", 200, "7", "text/plain", " 7\r\n", false, "7", "7"},
        CheckCase{"unicode_white_space", 200, "\xC2\xA0\t7\xE2\x80\x83\n", "text/plain", "7", false, "7", "7"},
        CheckCase{"newer", 200, "8\n", "text/plain", "7", true, "7", "8"},
        CheckCase{"case_differs", 200, "v7", "text/plain", "V7", true, "V7", "v7"},
        CheckCase{"published_empty", 200, "", "text/plain", "7", false, "7", ""},
        CheckCase{"published_only_white_space", 200, " \n\t ", "text/plain", std::nullopt, false, "", ""},
        CheckCase{"nothing_stored", 200, "7", "text/plain", std::nullopt, true, "", "7"},
        CheckCase{"stored_not_utf8", 200, "7", "text/plain", "\xFF", true, "", "7"},
        CheckCase{"nul_read_alike_on_both_sides", 200, std::string("7\0b\n", 4), "text/plain", std::string("7\0b", 3), false,
                  std::string("7\0b", 3), std::string("7\0b", 3)},
        CheckCase{"latin1_version", 200, "v\xE9", "text/plain; charset=ISO-8859-1", "v\xC3\xA9", false, "v\xC3\xA9",
                  "v\xC3\xA9"},
        CheckCase{"error_page_is_the_version", 404, "\n<html>Not Found</html>\n", "text/html", "7", true, "7",
                  "<html>Not Found</html>"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CacheUpdate, VersionAddressFromTheRemoteConfiguration) {
  site.config = R"({"cache": {"version_url": ")" + site.server.url("/elsewhere/version") + R"("}})";
  EXPECT_EQ(check().value()["latestVersion"], "42");
  site.config = R"({"cache": {"version_url": ""}})";
  EXPECT_EQ(check().value()["latestVersion"], "7");
}

TEST_F(CacheUpdate, CheckFailureTexts) {
  site.config = R"({"cache": {"version_url": ")" + site.server.url("/broken/version") + R"("}})";
  auto broken = check();
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("Failed to read cache version: ")) << broken.error();

  std::string gone_url;
  {
    test::HttpTestServer gone([](httplib::Server&) {});
    gone_url = gone.url("/v");
  }
  site.config = R"({"cache": {"version_url": ")" + gone_url + R"("}})";
  auto refused = check();
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Failed to fetch cache version: ")) << refused.error();
  EXPECT_GT(refused.error().size(), std::string("Failed to fetch cache version: ").size());
}

TEST_F(CacheUpdate, DownloadUnpacksEveryMethodSkipsTraversalAndSettles) {
  site.archive = make_cache_zip(
      {{"entries",
        {entry("cache_version.txt", "8\n", "stored"), entry("maps/deflated.dat", "deflate", "deflate"),
         entry("maps/bzip2.dat", "bzip2", "bzip2"), entry("sounds/zstd.dat", "zstd", "zstd"),
         entry("../evil.txt", "evil"), entry((home.dir.path() / "absolute.txt").string(), "evil"),
         entry("a/../../b", "evil"), entry("a/../b.txt", "b")}}});
  spit(game("cache_version.txt"), "7");
  site.version_body = "8\n";
  ASSERT_EQ(check().value()["updateAvailable"], true);

  auto result = download();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, nullptr);
  EXPECT_EQ(slurp(game("maps/deflated.dat")), "deflate");
  EXPECT_EQ(slurp(game("maps/bzip2.dat")), "bzip2");
  EXPECT_EQ(slurp(game("sounds/zstd.dat")), "zstd");
  EXPECT_EQ(slurp(game("b.txt")), "b");
  EXPECT_FALSE(fs::exists(home.dir.path() / "evil.txt"));
  EXPECT_FALSE(fs::exists(home.dir.path() / "absolute.txt"));
  EXPECT_FALSE(fs::exists(home.dir.path() / "b"));
  EXPECT_FALSE(fs::exists(game("cache.zip")));
  EXPECT_EQ(log(), "Cache updated to version 8\n");

  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front()["label"], "Downloading game cache...");
  EXPECT_EQ(events.back()["percentage"], 100);

  auto again = check();
  EXPECT_EQ(again.value()["updateAvailable"], false);
  EXPECT_EQ(again.value()["currentVersion"], "8");
}

TEST_F(CacheUpdate, ArchiveWithoutVersionKeepsTheOldOne) {
  spit(game("cache_version.txt"), "5\n");
  site.archive = make_cache_zip({{"entries", {entry("data/x.bin", "x")}}});
  ASSERT_TRUE(download());
  EXPECT_EQ(slurp(game("data/x.bin")), "x");
  EXPECT_EQ(log(), "Cache updated to version 5\n");
  site.version_body = "6";
  EXPECT_EQ(check().value()["updateAvailable"], true);
}

TEST_F(CacheUpdate, DownloadAddressFromTheRemoteConfiguration) {
  site.archive = make_cache_zip({{"entries", {entry("moved.txt", "m")}}});
  site.config = R"({"cache": {"download_url": ")" + site.server.url("/elsewhere/cache.zip") + R"("}})";
  ASSERT_TRUE(download());
  EXPECT_EQ(slurp(game("moved.txt")), "m");
  EXPECT_EQ(site.archive_requests, 0);
}

TEST_F(CacheUpdate, UnsupportedEntryInTheMiddleKeepsWhatCameBefore) {
  site.archive = make_cache_zip({{"entries",
                                  {entry("cache_version.txt", "9", "stored"), entry("first.txt", "1"),
                                   {{"name", "odd.bin"}, {"data", "?"}, {"method", 6}}, entry("after.txt", "3")}}});
  auto result = download();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("Unsupported ZIP compression method (6: ")) << result.error();
  EXPECT_EQ(slurp(game("first.txt")), "1");
  EXPECT_FALSE(fs::exists(game("after.txt")));
  EXPECT_FALSE(fs::exists(game("cache.zip")));
  EXPECT_FALSE(fs::exists(home.data_dir() / "launcher.log"));
}

TEST_F(CacheUpdate, ArchiveWithoutDirectoryIsInvalid) {
  site.archive = std::string("PK\x03\x04", 4) + "cut short before any central directory";
  auto result = download();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("Invalid cache.zip: ")) << result.error();
  EXPECT_FALSE(fs::exists(game("cache.zip")));
}

// A damaged local header is an entry that cannot be opened, wherever it is:
// the reader's text alone, once the central directory has been read. The
// entries before it are in place.
TEST_F(CacheUpdate, DamagedLocalHeaderIsTheEntrysFailureWhereverItIs) {
  for (const std::size_t damaged : {0u, 2u}) {
    SCOPED_TRACE("entry " + std::to_string(damaged));
    fs::remove_all(game());
    auto archive =
        make_cache_zip({{"entries", {entry("a.txt", "a", "stored"), entry("b.txt", "b", "stored"), entry("c.txt", "c", "stored")}}});
    std::size_t at = 0;
    for (std::size_t i = 0; i <= damaged; ++i) at = archive.find("PK\x03\x04", i == 0 ? 0 : at + 4);
    ASSERT_NE(at, std::string::npos);
    archive[at + 3] = '\x06';  // PK 3 6 still passes the download's signature check
    site.archive = archive;
    auto result = download();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Damaged Zip archive");
    EXPECT_EQ(fs::exists(game("a.txt")), damaged > 0);
    EXPECT_EQ(fs::exists(game("b.txt")), damaged > 1);
    EXPECT_FALSE(fs::exists(game("c.txt")));
    EXPECT_FALSE(fs::exists(game("cache.zip")));
  }
}

TEST_F(CacheUpdate, HtmlPageWithStatus200IsNotWritten) {
  site.archive = "<!DOCTYPE html>\n<html><body>Maintenance</body></html>\n";
  site.archive_type = "text/html";
  auto result = download();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Download from " + site.server.url("/download/razoriv/cache.zip") +
                                " is not a valid cache.zip (got " + std::to_string(site.archive.size()) +
                                " bytes). Server may have returned an error page: <!DOCTYPE html>");
  EXPECT_FALSE(fs::exists(game("cache.zip")));
}

TEST_F(CacheUpdate, UnwritableArchiveFileIsReported) {
  fs::create_directories(game("cache.zip/in-the-way"));
  site.archive = make_cache_zip({{"entries", {entry("x.txt", "x")}}});
  auto result = download();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Failed to save cache.zip: Is a directory (os error 21)");
  EXPECT_FALSE(fs::exists(game("x.txt")));
}

// The version text is the cache's own record of being whole. A site's
// archive, made by a real writer, starts with it; when an entry further on
// fails its check, the entries before that one are in place, but the
// version text is still the old one, so the next check offers the update
// again. Nothing of the download is left: no cache.zip, no file beside
// another.
class BadEntryInASiteArchive : public CacheUpdate, public ::testing::WithParamInterface<test::ZipWriter> {};

TEST_P(BadEntryInASiteArchive, LeavesTheOldVersionTextAndNothingOfTheDownload) {
  if (!test::on_path(GetParam().needs)) GTEST_SKIP() << GetParam().needs << " is not installed";
  test::TempDir source;
  test::make_source_tree(source.path(), 320);  // its version text: 5
  const std::string archive = test::zip_with(GetParam(), source.path());
  const auto entries = test::stored_entries(archive);
  ASSERT_FALSE(entries.empty());
  ASSERT_EQ(entries.front().name, "cache_version.txt");

  // The player's cache at version 4: the same names, other content.
  test::make_source_tree(game(), 320, 99);
  spit(game("cache_version.txt"), "4\n");
  // One entry after the other, the entries before the bad one would be in
  // place; the version text comes first in the archive, but is not.
  auto expected = test::tree_of(game());
  std::size_t files = 0;
  std::optional<test::StoredEntry> bad;
  for (const auto& e : entries) {
    if (e.name == "cache_version.txt" || e.name.ends_with('/')) continue;
    if (++files == 164) {
      bad = e;
      break;
    }
    expected[e.name] = slurp(source.path() / e.name);
  }
  ASSERT_TRUE(bad);

  site.archive = test::with_wrong_crc(archive, bad->crc);
  site.version_body = "5";
  auto result = download();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("ZIP bad CRC")) << result.error() << " at " << bad->name;
  const auto now = test::tree_of(game());
  EXPECT_TRUE(now == expected) << test::tree_difference(now, expected);
  EXPECT_FALSE(fs::exists(home.data_dir() / "launcher.log"));

  auto again = check();
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->dump(), R"({"updateAvailable":true,"currentVersion":"4","latestVersion":"5"})");
}

INSTANTIATE_TEST_SUITE_P(Writers, BadEntryInASiteArchive,
                         ::testing::Values(test::kZipFdVersionFirst, test::kPythonPipe, test::kJavaPipe),
                         [](const auto& info) { return std::string(info.param.name); });

// A cache of small files, each of one page, its version text first.
struct SmallFilesCache {
  test::TempDir source;
  std::string archive;
  std::vector<std::string> files;  // in archive order, the version text aside

  SmallFilesCache() {
    std::mt19937 bytes(5);
    spit(source.path() / "cache_version.txt", "5\n");
    for (int i = 0; i < 320; ++i) {
      std::string content(3000, '\0');
      for (char& c : content) c = static_cast<char>(bytes());
      spit(source.path() / ("maps/m" + std::to_string(1000 + i) + ".bin"), content);
    }
    archive = test::zip_with(test::kZipFdVersionFirst, source.path());
    for (const auto& e : test::stored_entries(archive)) {
      if (e.name != "cache_version.txt" && !e.name.ends_with('/')) files.push_back(e.name);
    }
  }
};

std::string digest_of(const std::string& bytes) {
  return sha256_hex({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
}

// The disk fills up while the cache is saved or unpacked. The failure is
// the system's text; the version text is the old one and the check offers
// the update again; the files that were there stay; of the new ones, those
// in place are whole and come before the one that did not fit; nothing of
// the download is left, cache.zip and the files beside others included.
TEST_F(CacheUpdate, FullDiskLeavesTheOldVersionAndNothingOfTheDownload) {
  if (!test::on_path("zip")) GTEST_SKIP() << "zip is not installed";
  const SmallFilesCache cache;
  site.archive = cache.archive;
  site.version_body = "5";
  const std::string old_version = "4\n";
  const std::string old_file = "a file of the old cache";
  const std::uint64_t old_pages = test::pages_for(old_version.size()) + test::pages_for(old_file.size());
  const std::uint64_t archive_pages = test::pages_for(cache.archive.size());

  struct Case {
    const char* when;
    std::uint64_t pages;
    const char* error;
  };
  const Case cases[] = {
      {"saving", old_pages + archive_pages / 2, "Failed to save cache.zip: No space left on device (os error 28)"},
      // Room for the version text and about 280 of the 320 files: more than
      // the sum of their sizes (320 x 3,000 bytes, 235 pages), which is all
      // the check before unpacking asks for, and less than the page each
      // file takes.
      {"unpacking", old_pages + archive_pages + 1 + 280, "No space left on device (os error 28)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.when);
    const auto ran = test::run_on_small_disk(game(), c.pages, [&] {
      spit(game("cache_version.txt"), old_version);
      spit(game("data/old.bin"), old_file);
      auto result = download();
      auto again = check();
      json files = json::object();
      for (const auto& item : fs::recursive_directory_iterator(game())) {
        if (item.is_directory()) continue;
        files[fs::relative(item.path(), game()).string()] =
            item.is_regular_file() ? digest_of(slurp(item.path())) : std::string("not a file");
      }
      return json{{"result", result ? json(nullptr) : json(result.error())},
                  {"check", again ? json::parse(again->dump()) : json(again.error())},
                  {"files", files}}
          .dump();
    });
    ASSERT_TRUE(ran.ended);
    if (ran.reply.starts_with("skip: ")) GTEST_SKIP() << "no small disk here: " << ran.reply.substr(6);
    ASSERT_EQ(ran.exit_status, 0) << ran.reply;
    const json reply = json::parse(ran.reply);
    EXPECT_EQ(reply["result"], c.error);
    EXPECT_EQ(reply["check"], json::parse(R"({"updateAvailable":true,"currentVersion":"4","latestVersion":"5"})"));

    json files = reply["files"];
    EXPECT_EQ(files["cache_version.txt"], digest_of(old_version));
    EXPECT_EQ(files["data/old.bin"], digest_of(old_file));
    files.erase("cache_version.txt");
    files.erase("data/old.bin");
    std::size_t in_place = 0;
    while (in_place < cache.files.size() && files.contains(cache.files[in_place])) {
      const auto& name = cache.files[in_place++];
      EXPECT_EQ(files[name], digest_of(slurp(cache.source.path() / name))) << name;
      files.erase(name);
    }
    EXPECT_EQ(files, json::object()) << "left behind, or out of order";
    EXPECT_LT(in_place, cache.files.size());
    RecordProperty(std::string("files_in_place_when_") + c.when, std::to_string(in_place));
  }
}

// An archive that unpacks to more than the disk has free (a 3 MiB file
// that deflates to a fraction of that, on a disk with room for the archive
// and little more) fails before anything is unpacked, saying how much is
// needed and how much is free when the archive has been saved; cache.zip
// goes, and the old cache is as it was.
TEST_F(CacheUpdate, NotEnoughSpaceFailsBeforeAnythingIsUnpacked) {
  site.archive = make_cache_zip({{"entries",
                                  {entry("cache_version.txt", "5", "stored"), entry("data/new.bin", "new", "stored"),
                                   {{"name", "data/big.bin"}, {"text", 3 * 1024 * 1024 - 4}, {"seed", 1}, {"method", "deflate"}}}}});
  ASSERT_LT(site.archive.size(), 1024u * 1024u);
  site.version_body = "5";
  const std::uint64_t free_pages = 64;
  const std::uint64_t pages = 2 + test::pages_for(site.archive.size()) + free_pages;
  const auto ran = test::run_on_small_disk(game(), pages, [&] {
    spit(game("cache_version.txt"), "4\n");
    spit(game("data/old.bin"), "old");
    struct statvfs disk {};
    ::statvfs(game().c_str(), &disk);
    const std::uint64_t free_when_saved =
        disk.f_bavail * disk.f_frsize - test::pages_for(site.archive.size()) * test::kPage;
    auto result = download();
    json files = json::object();
    for (const auto& item : fs::recursive_directory_iterator(game())) {
      files[fs::relative(item.path(), game()).string()] = item.is_regular_file() ? slurp(item.path()) : "";
    }
    return json{{"result", result ? json(nullptr) : json(result.error())},
                {"free", free_when_saved},
                {"files", files},
                {"check", check().value()["updateAvailable"]}}
        .dump();
  });
  ASSERT_TRUE(ran.ended);
  if (ran.reply.starts_with("skip: ")) GTEST_SKIP() << "no small disk here: " << ran.reply.substr(6);
  ASSERT_EQ(ran.exit_status, 0) << ran.reply;
  const json reply = json::parse(ran.reply);
  EXPECT_EQ(reply["result"], "Not enough disk space for the game cache: 3.0 MiB needed, " +
                                 byte_size_text(reply["free"].get<std::uint64_t>()) + " free");
  EXPECT_EQ(reply["files"], json({{"cache_version.txt", "4\n"}, {"data", ""}, {"data/old.bin", "old"}}));
  EXPECT_EQ(reply["check"], true);
}

// The launcher killed part-way through unpacking (kill -9, a crash): the
// version text is the old one, so the next check offers the update again;
// the download that follows puts the whole cache in place and leaves
// nothing of the killed one behind.
TEST_F(CacheUpdate, KilledWhileUnpackingOffersTheUpdateAgain) {
  test::TempDir source;
  test::make_source_tree(source.path(), 320);  // its version text: 5
  site.archive = test::zip_with(test::kPythonPipe, source.path());
  site.version_body = "5";
  test::make_source_tree(game(), 320, 99);
  spit(game("cache_version.txt"), "4\n");
  auto expected = test::tree_of(game());
  // Killed as it starts to put the 164th file in place.
  std::size_t files = 0;
  for (const auto& e : test::stored_entries(site.archive)) {
    if (e.name == "cache_version.txt" || e.name.ends_with('/')) continue;
    if (++files == 164) break;
    expected[e.name] = slurp(source.path() / e.name);
  }

  spit(cli_dir.path() / "settings.json", R"({"site_base_url": ")" + site.server.base_url() + "\"}");
  test::ScopedEnv kill_at;
  kill_at.set("RAZORIV_KILL_AT_RENAME", "164");
  const auto killed = test::run_cli({"download_cache"}, {.settings = cli_dir.path() / "settings.json",
                                                          .program = fs::path(RAZORIV_CLI_KILLED_AT_RENAME)});
  kill_at.set("RAZORIV_KILL_AT_RENAME", std::nullopt);
  ASSERT_FALSE(killed.exited) << "not killed: " << killed.out << killed.err;
  EXPECT_EQ(slurp(game("cache_version.txt")), "4\n");
  auto now = test::tree_of(game());
  for (const auto& [path, content] : expected) {
    EXPECT_TRUE(now.contains(path) && now.at(path) == content) << path;
  }
  auto again = check();
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->dump(), R"({"updateAvailable":true,"currentVersion":"4","latestVersion":"5"})");

  const auto downloaded = run_cli("download_cache");
  ASSERT_EQ(downloaded.status, 0) << downloaded.out;
  now = test::tree_of(game());
  const auto whole = test::tree_of(source.path());
  EXPECT_TRUE(now == whole) << test::tree_difference(now, whole);
  EXPECT_EQ(check().value()["updateAvailable"], false);
}

// What a support person would run: the download through the command-line
// tool, then the check, against a site on 127.0.0.1.
TEST_F(CacheUpdate, ThroughTheCli) {
  site.archive = make_cache_zip(
      {{"entries",
        {entry("cache_version.txt", "3.1\n", "stored"), entry("d/deflate.txt", "d", "deflate"),
         entry("b/bzip2.txt", "b", "bzip2"), entry("z/zstd.txt", "z", "zstd"), entry("../escape.txt", "evil")}}});
  site.version_body = "3.1";
  const auto downloaded = run_cli("download_cache");
  ASSERT_EQ(downloaded.status, 0) << downloaded.out;
  EXPECT_EQ(downloaded.out, "null\n");
  EXPECT_EQ(slurp(game("z/zstd.txt")), "z");
  EXPECT_EQ(slurp(game("b/bzip2.txt")), "b");
  EXPECT_FALSE(fs::exists(home.dir.path() / "escape.txt"));
  EXPECT_FALSE(fs::exists(game("cache.zip")));
  const auto checked = run_cli("check_cache_updates");
  ASSERT_EQ(checked.status, 0);
  EXPECT_EQ(json::parse(checked.out)["updateAvailable"], false);
}

// A cache made with `zip -fd` (every entry with a data descriptor), a few
// hundred files, downloaded by the command-line tool from 127.0.0.1: the
// game folder ends up identical to the folder the archive was made from,
// and the next check settles.
TEST_F(CacheUpdate, StreamedArchiveThroughTheCliLeavesAnIdenticalTree) {
  test::TempDir source;
  test::make_source_tree(source.path(), 400);
  site.archive = test::zip_with(test::kZipFd, source.path());
  site.version_body = "5";
  const auto downloaded = run_cli("download_cache");
  ASSERT_EQ(downloaded.status, 0) << downloaded.out;
  EXPECT_EQ(downloaded.out, "null\n");
  EXPECT_EQ(std::system(("diff -r '" + source.path().string() + "' '" + game().string() + "' >&2").c_str()), 0);
  EXPECT_EQ(log(), "Cache updated to version 5\n");
  const auto checked = run_cli("check_cache_updates");
  ASSERT_EQ(checked.status, 0);
  EXPECT_EQ(json::parse(checked.out)["updateAvailable"], false);
}

// A cache larger than the memory the tool may map for its data: the
// archive passes through to its file and is read back from there, so it is
// unpacked whole and nothing of it stays.
TEST_F(CacheUpdate, ArchiveLargerThanTheToolsMemoryIsUnpacked) {
  if (!test::kDataLimitApplies) GTEST_SKIP() << "no data limit under AddressSanitizer";
  if (!test::on_path("zip")) GTEST_SKIP() << "zip is not installed";
  constexpr std::size_t kMiB = 1u << 20;
  constexpr std::size_t kPiece = 32 * kMiB;
  test::TempDir source;
  spit(source.path() / "cache_version.txt", "9");
  for (std::size_t i = 0; i < 4; ++i) {
    spit(source.path() / ("data/part" + std::to_string(i) + ".bin"), test::generated_bytes(i * kPiece, kPiece));
  }
  // Stored: the archive is as large as what it holds.
  site.archive = test::zip_with(test::kZipToFile, source.path(), "-0");
  ASSERT_GT(site.archive.size(), 4 * kPiece);
  site.version_body = "9";
  spit(cli_dir.path() / "settings.json", R"({"site_base_url": ")" + site.server.base_url() + "\"}");
  const auto downloaded = test::run_cli(
      {"download_cache"}, {.settings = cli_dir.path() / "settings.json", .deadline = std::chrono::seconds(120), .data_limit = 96 * kMiB});
  ASSERT_EQ(downloaded.status, 0) << downloaded.out;
  EXPECT_EQ(downloaded.out, "null\n");
  EXPECT_FALSE(fs::exists(game("cache.zip")));
  EXPECT_EQ(std::system(("diff -r '" + source.path().string() + "' '" + game().string() + "' >&2").c_str()), 0);
}

}  // namespace
}  // namespace razoriv
