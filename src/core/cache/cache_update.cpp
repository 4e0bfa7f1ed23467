#include "cache/cache_update.hpp"

#include <unistd.h>

#include <filesystem>
#include <span>
#include <string_view>

#include "app/download_progress_event.hpp"
#include "app/launcher_log.hpp"
#include "app/paths.hpp"
#include "base/file_io.hpp"
#include "base/mapped_file.hpp"
#include "base/staged_file_writer.hpp"
#include "base/text_trim.hpp"
#include "cache/cache_version_text.hpp"
#include "cache/zip_unpack.hpp"
#include "net/body_text.hpp"
#include "net/download.hpp"
#include "net/http_client.hpp"
#include "site/remote_config.hpp"

namespace razoriv {

namespace fs = std::filesystem;

namespace {

// Unpacks the archive just written as `archive` into `game`; the failure is
// the text the page gets. The entries are read from the file's mapping:
// the pages it was written through are still in memory.
Result<> unpack_archive(const fs::path& archive, const fs::path& game) {
  auto mapped = MappedFile::open(archive);
  if (!mapped) return fail("Failed to open cache.zip: " + mapped.error());
  if (auto unpacked = unpack_zip(mapped->bytes(), game); !unpacked) {
    if (unpacked.error().archive_unreadable) return fail("Invalid cache.zip: " + unpacked.error().message);
    return fail(unpacked.error().message);
  }
  return {};
}

}  // namespace

Result<ordered_json> check_cache_updates(Context& context) {
  auto client = make_http_client(http_timeout_for(context, 15));
  if (!client) return fail(client.error());
  const auto remote = fetch_remote_config(*client, context.settings);
  const std::string url = remote_or_builtin(remote.cache ? &remote.cache->version_url : nullptr,
                                            context.settings.site_base_url + "/download/razoriv/cache_version.txt");

  // The status is not looked at: whatever page answers is the version text.
  auto response = client->fetch(url, BodyPolicy::always);
  if (!response) return fail("Failed to fetch cache version: " + response.error());
  if (response->read_error) return fail("Failed to read cache version: " + *response->read_error);
  const std::string published(trim_white_space(decode_body_text(response->body, response->content_type)));
  const std::string installed = read_cache_version(game_dir());

  ordered_json result = ordered_json::object();
  result["updateAvailable"] = !published.empty() && published != installed;
  result["currentVersion"] = installed;
  result["latestVersion"] = published;
  return result;
}

Result<ordered_json> download_cache(Context& context) {
  // A Cancel from now on stops the download (not the unpacking after it,
  // which leaves the old cache in place however it ends).
  const CancelCheck cancel{.by = context.downloads.get(), .ticket = context.downloads->ticket()};
  auto client = make_http_client(http_timeout_for(context, 600));
  if (!client) return fail(client.error());
  const auto remote = fetch_remote_config(*client, context.settings);
  const std::string url = remote_or_builtin(remote.cache ? &remote.cache->download_url : nullptr,
                                            context.settings.site_base_url + "/download/razoriv/cache.zip");
  // The archive goes to its file as it arrives, through the download's
  // ring: it is never whole in memory, however large, and may take what the
  // disk has room for. It gets its name only once whole.
  const fs::path game = game_dir();
  const fs::path archive = game / "cache.zip";
  StagedFileWriter file(archive, WriteThrough::page_cache);
  DownloadRequest request{.url = url,
                          .archive_check = true,
                          .archive_name = "cache.zip",
                          .pacing = context.download_pacing,
                          .cancel = cancel,
                          .keep_body = false,
                          .store_ceiling = free_space(game),
                          .stored_as = "cache.zip"};
  request.readers.push_back({.read = [&](std::span<const unsigned char> bytes) { return file.write(bytes); },
                             .start_over = [&] { return file.restart(); }});
  auto body = download_with_progress(*client, request, download_progress_events(context, "Downloading game cache..."));
  if (!body) return fail(body.error());
  if (auto saved = file.flush(); !saved) return fail("Failed to save cache.zip: " + saved.error());
  if (auto named = file.commit(); !named) return fail("Failed to save cache.zip: " + named.error());

  auto unpacked = unpack_archive(archive, game);
  // The archive is kept only while it is unpacked: after a failure as well,
  // as the next update downloads it anew, and a full disk needs the room.
  // (A folder of that name is not the archive, and stays.)
  (void)::unlink(archive.c_str());
  if (!unpacked) return fail(unpacked.error());
  (void)append_log_line("Cache updated to version " + read_cache_version(game));
  return nullptr;
}

}  // namespace razoriv
