// What a real network does to the launcher's requests, against every
// operation that reads from the site: a server that stalls, resets, lies
// about its length, redirects in circles or to another scheme, or never
// ends its body. Each operation ends within its time-out with its own
// message (or its silent fallback), and the files a player has stay whole.

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>

#include "base/file_io.hpp"
#include "base/sha256.hpp"
#include "base/text_replace.hpp"
#include "client/client_update.hpp"
#include "commands/command_dispatch.hpp"
#include "forked_run.hpp"
#include "net/http_client.hpp"
#include "raw_http_server.hpp"
#include "test_env.hpp"

namespace razoriv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Every request's time-out here: ample for an answer over the loopback on a
// busy machine, short enough that a stalled server costs a second.
constexpr auto kTimeout = 500ms;
// An operation makes at most three requests, each bounded by the time-out.
constexpr auto kBound = 3 * kTimeout + 5s;
constexpr auto kDeadline = 30s;  // then the child is killed and the case fails as hung
// Beyond the bound: a case that waits for it fails on the bound, not by luck.
constexpr auto kCeilingTimeout = std::chrono::milliseconds(20s);

constexpr std::uint64_t kMiB = 1u << 20;

std::string pseudo_random(std::size_t size, unsigned seed) {
  std::mt19937 bytes(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(bytes());
  return out;
}

std::string hex_digest(const std::string& bytes) {
  return sha256_hex({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
}

const std::string kOldArchive = std::string("PK\x03\x04", 4) + "the client, version 1.0";
const std::string kOldManifest =
    R"({"latest": {"standalone": "1.0"}, "files": [{"os": "standalone", "version": "1.0", "size": 27, "hash": "0"}]})";
const std::string kOldCacheFile = "old cache data";

const std::string& new_archive() {
  static const std::string bytes = std::string("PK\x03\x04", 4) + pseudo_random(kMiB, 1);
  return bytes;
}
const std::string& installer() {
  static const std::string bytes = "#!/bin/sh\n# 1.5.0\n" + pseudo_random(256u << 10, 2);
  return bytes;
}
const std::string& new_cache_file() {
  static const std::string bytes = pseudo_random(512u << 10, 3);
  return bytes;
}

// The cache archive, written by libarchive.
const std::string& cache_zip() {
  static const std::string bytes = [] {
    std::string out;
    archive* zip = archive_write_new();
    archive_write_set_format_zip(zip);
    archive_write_open(
        zip, &out, nullptr,
        [](archive*, void* to, const void* data, size_t size) -> la_ssize_t {
          static_cast<std::string*>(to)->append(static_cast<const char*>(data), size);
          return static_cast<la_ssize_t>(size);
        },
        nullptr);
    for (const auto& [name, content] : {std::pair<std::string, std::string>{"cache_version.txt", "2"},
                                        {"data/new.bin", new_cache_file()}}) {
      archive_entry* entry = archive_entry_new();
      archive_entry_set_pathname(entry, name.c_str());
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_perm(entry, 0644);
      archive_entry_set_size(entry, static_cast<la_int64_t>(content.size()));
      archive_write_header(zip, entry);
      archive_write_data(zip, content.data(), content.size());
      archive_entry_free(entry);
    }
    archive_write_close(zip);
    archive_write_free(zip);
    return out;
  }();
  return bytes;
}

enum class Fault {
  none,
  stall_before_head,     // the request is read, nothing is answered
  stall_mid_body,        // half the body, then silence with the connection open
  reset_mid_body,        // half the body, then a reset
  shorter_than_length,   // the whole body, 1000 bytes short of its length, then the end
  longer_than_length,    // the whole body, then bytes beyond its length
  length_far_too_large,  // a length of a pebibyte, the body, then the end
  length_too_small,      // a length of half the body, then all of it
  redirect_loop,         // a redirect to itself
  redirect_to_file,      // a redirect to file:// naming the right document
  redirect_to_ftp,       // (the other schemes libcurl knows: http_client_test)
  endless_chunked,       // chunks that never end
  endless_unframed,      // no length, no chunks, the connection never closed
  // The first answer carries an ETag and stops half-way; later ones serve
  // the rest asked for, as a real server honouring Range and If-Range would.
  reset_mid_body_then_rest,     // a reset
  time_out_mid_body_then_rest,  // silence until the request's time-out
  range_ignored,                // later answers are the whole body again, with 200
  error_page,                   // an HTML page with status 200 (a maintenance page, a captive portal)
};

constexpr std::uint64_t kPebibyte = std::uint64_t{1} << 50;
const std::string kErrorPage = "<!DOCTYPE html>\n<html><body>Maintenance</body></html>\n";

// A site on 127.0.0.1 with every document the operations read; the one at
// `target` answers with `fault`.
class Site {
 public:
  Site(std::string target, Fault fault, fs::path planted)
      : target_(std::move(target)), fault_(fault), planted_(std::move(planted)) {}

  void publish(const std::string& path, std::string type, std::string body) {
    documents_[path] = {std::move(type), std::move(body)};
  }
  const std::string& document(const std::string& path) const { return documents_.at(path).second; }

  std::string url(const std::string& path) const { return server.url(path); }
  std::uint64_t sent() const { return server.sent(); }

 private:
  static std::string head(const std::string& type, std::optional<std::uint64_t> length, bool chunked = false,
                          const std::string& more = "") {
    std::string text = "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\n";
    if (length) text += "Content-Length: " + std::to_string(*length) + "\r\n";
    if (chunked) text += "Transfer-Encoding: chunked\r\n";
    return text + more + "Connection: close\r\n\r\n";
  }

  // The first answer stops half-way; a later one serves what is asked for.
  void answer_in_parts(const std::string& type, const std::string& body, test::RawConnection& c) {
    const std::string etag = "ETag: \"7\"\r\n";
    if (target_answers_++ == 0) {
      if (!c.send(head(type, body.size(), false, etag) + body.substr(0, body.size() / 2))) return;
      if (fault_ == Fault::time_out_mid_body_then_rest) {
        c.wait();
      } else if (c.drain()) {
        c.reset();
      }
      return;
    }
    const std::string range = c.header("Range");
    if (fault_ == Fault::range_ignored || !range.starts_with("bytes=") || c.header("If-Range") != "\"7\"") {
      c.send(head(type, body.size(), false, etag) + body);
      return;
    }
    const std::size_t from = std::stoul(range.substr(6));
    c.send("HTTP/1.1 206 Partial Content\r\nContent-Type: " + type + "\r\nContent-Range: bytes " +
           std::to_string(from) + "-" + std::to_string(body.size() - 1) + "/" + std::to_string(body.size()) +
           "\r\nContent-Length: " + std::to_string(body.size() - from) + "\r\n" + etag +
           "Connection: close\r\n\r\n" + body.substr(from));
  }

  static std::string redirect(const std::string& location) {
    return "HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  }

  // Bytes as fast as the client takes them for a start, then at a pace
  // that keeps a download held until its time-out small.
  static void endless(test::RawConnection& c, bool chunked) {
    const std::string piece(64u << 10, ' ');
    const std::string framed = chunked ? "10000\r\n" + piece + "\r\n" : piece;
    for (std::uint64_t sent = 0;; sent += piece.size()) {
      if (sent >= 16 * kMiB && !c.wait(2ms)) return;
      if (!c.send(framed)) return;
    }
  }

  void answer(const std::string& path, test::RawConnection& c) {
    auto found = documents_.find(path);
    if (found == documents_.end()) {
      c.send("HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\nConnection: close\r\n\r\nnot found");
      return;
    }
    const auto& [type, body] = found->second;
    const std::string half = body.substr(0, body.size() / 2);
    if (path != target_) {
      c.send(head(type, body.size()) + body);
      return;
    }
    const std::string other_scheme_host = "127.0.0.1:" + std::to_string(server.port()) + path;
    switch (fault_) {
      case Fault::none:
        c.send(head(type, body.size()) + body);
        return;
      case Fault::stall_before_head:
        c.wait();
        return;
      case Fault::stall_mid_body:
        if (c.send(head(type, body.size()) + half)) c.wait();
        return;
      case Fault::reset_mid_body:
        // The half reaches the client before the reset does.
        if (c.send(head(type, body.size()) + half)) c.wait(20ms);
        c.reset();
        return;
      case Fault::shorter_than_length:
        c.send(head(type, body.size() + 1000) + body);
        return;
      case Fault::longer_than_length:
        c.send(head(type, body.size()) + body + std::string(4096, 'x'));
        return;
      case Fault::length_far_too_large:
        c.send(head(type, kPebibyte) + body);
        return;
      case Fault::length_too_small:
        c.send(head(type, half.size()) + body);
        return;
      case Fault::redirect_loop:
        c.send(redirect(path));
        return;
      case Fault::redirect_to_file:
        c.send(redirect("file://" + planted_.string()));
        return;
      case Fault::redirect_to_ftp:
        c.send(redirect("ftp://" + other_scheme_host));
        return;
      case Fault::endless_chunked:
        if (c.send(head(type, std::nullopt, true))) endless(c, true);
        return;
      case Fault::endless_unframed:
        if (c.send(head(type, std::nullopt) + body.substr(0, 4))) endless(c, false);
        return;
      case Fault::error_page:
        c.send(head("text/html", kErrorPage.size()) + kErrorPage);
        return;
      case Fault::reset_mid_body_then_rest:
      case Fault::time_out_mid_body_then_rest:
      case Fault::range_ignored:
        answer_in_parts(type, body, c);
        return;
    }
  }

  std::string target_;
  Fault fault_;
  int target_answers_ = 0;
  fs::path planted_;
  std::map<std::string, std::pair<std::string, std::string>> documents_;

 public:
  test::RawHttpServer server{[this](const std::string& path, test::RawConnection& c) { answer(path, c); }};
};

// What becomes of an operation's reply or failure for one kind of fault.
enum class Kind { works, no_response, broken_body, short_document, other_scheme, error_page };

using Files = std::map<std::string, std::string>;  // under the test's root, launcher.log aside
const std::string kGone = "<gone>";

const std::string kData = "home/.local/share/ZazivevAdizeroz/";
const std::string kGame = "home/.dovavedo2/";
const std::string kInstallerFile = "tmp/razoriv-launcher-update/ZazivevAdizeroz-1.5.0.AppImage";

struct Operation {
  const char* name;
  const char* command;
  const char* target;
  bool download;
  std::string (*summary)(const ordered_json& reply);
  std::string works;     // the summary when every answer is right
  std::string fallback;  // the summary when the target fails, for operations that do without it
  // The start of the message for each failure; fallback operations have none.
  std::string no_response;
  std::string broken_body;
  std::string short_document;
  std::string other_scheme;  // the message's start, when not the request failure's
  std::string error_page;    // a part of the reply to an error page, for operations that do not do without it
  // What changes on disk, made when a case runs (the documents are large
  // enough to be worth making only then); null for nothing.
  Files (*after_success)() = nullptr;         // when it works
  Files (*after_fallback)() = nullptr;        // when it does without the target
  Files (*after_short_document)() = nullptr;
  bool to_file = false;  // the body goes straight to its file, never whole in memory
  std::string stored_as = "file";  // that file, as "Failed to save {file}" names it
};
void PrintTo(const Operation& o, std::ostream* os) { *os << o.name; }

struct FaultCase {
  Fault fault;
  const char* name;
  Kind text;
  Kind download;
  std::string text_detail;      // a part of the text fetch's message
  std::string download_detail;  // and of the download's
  std::string to_file_reply;    // the whole reply of a download that goes to its file "{file}", where it differs
};
void PrintTo(const FaultCase& f, std::ostream* os) { *os << f.name; }

std::string field(const ordered_json& reply, const char* key) { return std::string(key) + " " + reply[key].get<std::string>(); }

const std::string kTooLarge = "response body larger than 8 MiB";

FileEntry new_client_entry() {
  return FileEntry{.os = "standalone", .version = "2.0", .size = new_archive().size(), .hash = hex_digest(new_archive())};
}

Files new_client() {
  return {{kData + "client.jar", new_archive()},
          {kData + "manifest.json", to_pretty_text(local_manifest_json(UpdateInfo{
                                        .updateAvailable = true, .version = "2.0", .file = new_client_entry()}))}};
}

const Operation kOperations[] = {
    {.name = "remote_config",
     .command = "check_for_updates",
     .target = "/api/launcher/config",
     .summary = [](const ordered_json& r) { return field(r, "version"); },
     .works = "version 2.0",
     .fallback = "version 1.0"},
    // A download reads the configuration first; without it, the built-in
    // address serves, after the configuration's own time-out at most.
    {.name = "remote_config_of_a_download",
     .command = "download_update",
     .target = "/api/launcher/config",
     .summary = [](const ordered_json& r) { return r.dump(); },
     .works = "null",
     .fallback = "null",
     .after_success = new_client,
     .after_fallback = new_client},
    {.name = "client_manifest",
     .command = "check_for_updates",
     .target = "/moved/manifest.json",
     .summary = [](const ordered_json& r) { return field(r, "version"); },
     .works = "version 2.0",
     .no_response = "Failed to fetch manifest: ",
     .broken_body = "Failed to parse manifest: ",
     .short_document = "Failed to parse manifest: error decoding response body: ",
     .error_page = "error: Failed to parse manifest: error decoding response body: "},
    {.name = "news",
     .command = "fetch_updates",
     .target = "/api/updates/latest",
     .summary = [](const ordered_json& r) { return r.dump(); },
     .works = R"({"success":true,"updates":[{"id":7,"title":"Storm season","slug":"storm-season"}]})",
     .no_response = "Failed to fetch updates: ",
     .broken_body = "Failed to parse response: error decoding response body: ",
     .short_document = "Failed to parse response: error decoding response body: ",
     .error_page = "error: Failed to parse response: error decoding response body: "},
    {.name = "cache_version",
     .command = "check_cache_updates",
     .target = "/download/razoriv/cache_version.txt",
     .summary = [](const ordered_json& r) { return r.dump(); },
     .works = R"({"updateAvailable":true,"currentVersion":"1","latestVersion":"20240601"})",
     .no_response = "Failed to fetch cache version: ",
     .broken_body = "Failed to read cache version: ",
     // A version text has no shape to miss: its first half is a version too.
     .short_document = R"({"updateAvailable":true,"currentVersion":"1","latestVersion":"2024"})",
     // Nor an error page: its text is the version offered.
     .error_page = R"({"updateAvailable":true,"currentVersion":"1","latestVersion":"<!DOCTYPE html>\n<html>)"},
    {.name = "launcher_manifest",
     .command = "check_launcher_updates",
     .target = "/download/launcher/manifest.json",
     .summary = [](const ordered_json& r) { return field(r, "latestVersion"); },
     .works = "latestVersion 1.7.0",
     .fallback = "latestVersion 1.6.0"},
    {.name = "client_archive",
     .command = "download_update",
     .target = "/download/standalone/2.0",
     .download = true,
     .summary = [](const ordered_json& r) { return r.dump(); },
     .works = "null",
     .no_response = "Download failed: ",
     .broken_body = "Failed to read download stream: ",
     .short_document = "Download failed integrity check. Expected hash ",
     .error_page = "/download/standalone/2.0 is not a valid client JAR (got 54 bytes). Server may have returned an "
                   "error page: <!DOCTYPE html>",
     // The digest names the download damaged; the installed client stays.
     .after_success = new_client,
     .to_file = true},
    {.name = "cache_archive",
     .command = "download_cache",
     .target = "/download/razoriv/cache.zip",
     .download = true,
     .summary = [](const ordered_json& r) { return r.dump(); },
     .works = "null",
     .no_response = "Download failed: ",
     .broken_body = "Failed to read download stream: ",
     .short_document = "Invalid cache.zip: ",
     .error_page = "/download/razoriv/cache.zip is not a valid cache.zip (got 54 bytes). Server may have returned an "
                   "error page: <!DOCTYPE html>",
     // The installed cache is untouched, and nothing of the download stays.
     .after_success = [] { return Files{{kGame + "cache_version.txt", "2"}, {kGame + "data/new.bin", new_cache_file()}}; },
     .to_file = true,
     .stored_as = "cache.zip"},
    {.name = "launcher_installer",
     .command = "download_launcher_update",
     .target = "/download/linux/ZazivevAdizeroz-1.5.0.AppImage",
     .download = true,
     .summary = [](const ordered_json& r) { return r.dump(); },
     .works = "the process ended with status 0",
     .no_response = "Download failed: ",
     .broken_body = "Failed to read download stream: ",
     .short_document = "Launcher hash mismatch. Expected ",
     .other_scheme = "Launcher download was redirected to a host that is not allowed: ",
     .error_page = "error: Launcher hash mismatch. Expected ",
     .after_success = [] { return Files{{kInstallerFile, installer()}, {kGame + "launcher_applied_version.txt", "1.5.0"}}; }},
};

const std::string kTimedOut = "timed out";
const std::string kTooLargeToHold =
    "cannot reserve memory for the " + std::to_string(kPebibyte) + " bytes announced by ";

const FaultCase kFaults[] = {
    {Fault::none, "none", Kind::works, Kind::works},
    {Fault::stall_before_head, "stall_before_head", Kind::no_response, Kind::no_response, kTimedOut, kTimedOut},
    {Fault::stall_mid_body, "stall_mid_body", Kind::broken_body, Kind::broken_body, kTimedOut, kTimedOut},
    {Fault::reset_mid_body, "reset_mid_body", Kind::broken_body, Kind::broken_body, "Connection reset by peer",
     "Connection reset by peer"},
    {Fault::shorter_than_length, "shorter_than_length", Kind::broken_body, Kind::broken_body,
     "transfer closed with 1000 bytes remaining to read", "transfer closed with 1000 bytes remaining to read"},
    {Fault::longer_than_length, "longer_than_length", Kind::works, Kind::works},
    // What cannot be held in memory, or fit on the disk, is refused before its body.
    {Fault::length_far_too_large, "length_far_too_large", Kind::broken_body, Kind::no_response, kTooLarge,
     kTooLargeToHold, "error: Failed to save {file}: No space left on device (os error 28)"},
    {Fault::length_too_small, "length_too_small", Kind::short_document, Kind::short_document},
    {Fault::redirect_loop, "redirect_loop", Kind::no_response, Kind::no_response, "Maximum (10) redirects followed",
     "Maximum (10) redirects followed"},
    {Fault::redirect_to_file, "redirect_to_file", Kind::other_scheme, Kind::other_scheme, "\"file\"", "\"file\""},
    {Fault::redirect_to_ftp, "redirect_to_ftp", Kind::other_scheme, Kind::other_scheme, "\"ftp\"", "\"ftp\""},
    {Fault::endless_chunked, "endless_chunked", Kind::broken_body, Kind::broken_body, kTooLarge, kTimedOut},
    {Fault::endless_unframed, "endless_unframed", Kind::broken_body, Kind::broken_body, kTooLarge, kTimedOut},
    // Only a download asks for the rest; a text document fails as before.
    {Fault::reset_mid_body_then_rest, "reset_mid_body_then_rest", Kind::broken_body, Kind::works,
     "Connection reset by peer"},
    {Fault::time_out_mid_body_then_rest, "time_out_mid_body_then_rest", Kind::broken_body, Kind::works, kTimedOut},
    {Fault::range_ignored, "range_ignored", Kind::broken_body, Kind::works, "Connection reset by peer"},
    {Fault::error_page, "error_page", Kind::error_page, Kind::error_page},
};

// Every regular file under `root`, by its path from there.
Files files_under(const fs::path& root) {
  Files files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file() || entry.path().filename() == "launcher.log") continue;
    files[fs::relative(entry.path(), root).string()] = test::slurp(entry.path());
  }
  return files;
}

Files changed(Files files, Files (*make_changes)()) {
  if (!make_changes) return files;
  for (const auto& [path, content] : make_changes()) {
    if (content == kGone) {
      files.erase(path);
    } else {
      files[path] = content;
    }
  }
  return files;
}

std::string names_of(const Files& files) {
  std::string names;
  for (const auto& [path, content] : files) names += path + " (" + std::to_string(content.size()) + " bytes)\n";
  return names;
}

class NetworkFault : public ::testing::TestWithParam<std::tuple<Operation, FaultCase>> {
 protected:
  void SetUp() override {
    const auto& op = std::get<0>(GetParam());
    const auto& fault = std::get<1>(GetParam());
    fs::create_directories(root.path() / "tmp");
    test::spit(root.path() / (kData + "client.jar"), kOldArchive);
    test::spit(root.path() / (kData + "manifest.json"), kOldManifest);
    test::spit(root.path() / (kGame + "cache_version.txt"), "1");
    test::spit(root.path() / (kGame + "data/old.bin"), kOldCacheFile);
    // Starts nothing: the installer's start is all that is looked at.
    test::spit(bin() / "xdg-open", "#!/bin/sh\nexit 0\n");
    fs::permissions(bin() / "xdg-open", fs::perms::owner_all);
    env.set("HOME", (root.path() / "home").string())
        .set("XDG_CONFIG_HOME", std::nullopt)
        .set("XDG_DATA_HOME", std::nullopt)
        .set("TMPDIR", (root.path() / "tmp").string());

    site = std::make_unique<Site>(op.target, fault.fault, planted());
    site->publish("/api/launcher/config", "application/json",
                  R"({"client": {"manifest_url": ")" + site->url("/moved/manifest.json") + R"("}})");
    site->publish("/manifest.json", "application/json", R"({"latest": {"standalone": "1.0"}, "files": []})");
    site->publish("/moved/manifest.json", "application/json",
                  R"({"latest": {"standalone": "2.0"}, "files": [)" + to_json_value(new_client_entry()).dump() + "]}");
    site->publish("/download/standalone/2.0", "application/java-archive", new_archive());
    site->publish("/api/updates/latest", "application/json",
                  R"({"success": true, "updates": [{"id": 7, "title": "Storm season", "slug": "storm-season"}]})");
    site->publish("/download/razoriv/cache_version.txt", "text/plain", "20240601\n");
    site->publish("/download/razoriv/cache.zip", "application/zip", cache_zip());
    site->publish("/download/launcher/manifest.json", "application/json", R"({"version": "1.7.0"})");
    site->publish("/download/launcher/published.json", "application/json", R"({"version": "1.6.0"})");
    site->publish("/download/linux/ZazivevAdizeroz-1.5.0.AppImage", "application/octet-stream", installer());
    // What a followed file:// redirect would read: the right document.
    test::spit(planted(), site->document(op.target));
  }

  fs::path bin() const { return root.path() / "bin"; }
  fs::path planted() const { return root.path() / "planted"; }

  ordered_json arguments(const Operation& op) const {
    if (op.command == std::string_view("download_update")) {
      return {{"updateInfo", to_json_value(UpdateInfo{.updateAvailable = true, .version = "2.0",
                                                      .file = new_client_entry()})}};
    }
    if (op.command == std::string_view("download_launcher_update")) {
      return {{"updateInfo",
               {{"updateAvailable", true},
                {"currentVersion", "1.4.2"},
                {"latestVersion", "1.5.0"},
                {"mandatory", true},
                {"changelog", ""},
                {"downloadUrl", site->url(op.target)},
                {"hash", hex_digest(installer())},
                {"size", installer().size()}}}};
    }
    return ordered_json::object();
  }

  // A text read of an endless body must end at the ceiling however slow the
  // machine is, so it gets a time-out it cannot reach before the ceiling: a
  // race between the two is lost by a busy machine.
  static std::chrono::milliseconds timeout_for(const Operation& op, const FaultCase& fault) {
    const bool endless = fault.fault == Fault::endless_chunked || fault.fault == Fault::endless_unframed;
    return endless && !op.download ? kCeilingTimeout : kTimeout;
  }

  test::ForkedRun run(const Operation& op) {
    Context context{.settings = build_settings(),
                    .http_timeout = timeout_for(op, std::get<1>(GetParam())),
                    .download_pacing = {.first_wait = 10ms, .longest_wait = 80ms, .stall = 30s}};
    context.settings.site_base_url = site->url("");
    context.settings.cdn_base_url = "https://cdn.razoriv.com";
    context.settings.launcher_download_hosts = {"127.0.0.1"};
    context.settings.self_update = true;
    const json args = json::parse(arguments(op).dump());
    return test::run_forked(
        [&]() -> std::string {
          ::setenv("PATH", bin().c_str(), 1);
          auto reply = dispatch_here(op.command, args, context);
          return reply ? op.summary(*reply) : "error: " + reply.error();
        },
        kDeadline);
  }

  test::TempDir root;
  test::ScopedEnv env;
  std::unique_ptr<Site> site;
};

TEST_P(NetworkFault, EndsInTimeWithItsOwnMessageAndLosesNothing) {
  const auto& [op, fault] = GetParam();
  const Files before = files_under(root.path());
  const auto ran = run(op);
  ASSERT_TRUE(ran.ended) << op.command << " still running after " << kDeadline.count() << " s";
  EXPECT_LT(ran.took, kBound);
  const std::string reply = ran.reply.empty() ? "the process ended with status " + std::to_string(ran.exit_status)
                                              : ran.reply;

  const Kind kind = op.download ? fault.download : fault.text;
  const std::string& detail = op.download ? fault.download_detail : fault.text_detail;
  Files expected = before;
  if (op.to_file && !fault.to_file_reply.empty()) {
    std::string expected_reply = fault.to_file_reply;
    replace_all(expected_reply, "{file}", op.stored_as);
    EXPECT_EQ(reply, expected_reply);
  } else if (kind == Kind::works) {
    EXPECT_EQ(reply, op.works);
    expected = changed(before, op.after_success);
  } else if (!op.fallback.empty()) {
    EXPECT_EQ(reply, op.fallback);
    expected = changed(before, op.after_fallback);
  } else if (kind == Kind::error_page) {
    EXPECT_NE(reply.find(op.error_page), std::string::npos) << reply;
  } else if (kind == Kind::short_document) {
    EXPECT_TRUE(reply.starts_with(op.short_document) || reply.starts_with("error: " + op.short_document)) << reply;
    expected = changed(before, op.after_short_document);
  } else if (kind == Kind::other_scheme && !op.other_scheme.empty()) {
    EXPECT_TRUE(reply.starts_with("error: " + op.other_scheme)) << reply;
  } else {
    const std::string& prefix = kind == Kind::broken_body ? op.broken_body : op.no_response;
    EXPECT_TRUE(reply.starts_with("error: " + prefix)) << reply;
    EXPECT_NE(reply.find(detail), std::string::npos) << reply;
  }

  const Files after = files_under(root.path());
  EXPECT_EQ(after, expected) << "now:\n" << names_of(after) << "expected:\n" << names_of(expected);
  if ((fault.fault == Fault::endless_chunked || fault.fault == Fault::endless_unframed) && !op.download) {
    // The ceiling, and what the loopback's buffers hold beyond it.
    EXPECT_LT(site->sent(), kMaxTextBodyBytes + 24 * kMiB) << "the body was read on beyond the ceiling";
  }
  RecordProperty("reply", reply);
  RecordProperty("seconds", std::to_string(ran.took.count()));
  RecordProperty("peak_rss_kib", std::to_string(ran.peak_rss_kib));
}

INSTANTIATE_TEST_SUITE_P(Table, NetworkFault,
                         ::testing::Combine(::testing::ValuesIn(kOperations), ::testing::ValuesIn(kFaults)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace razoriv
