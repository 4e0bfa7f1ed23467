#include "cache/cache_update.hpp"

#include <unistd.h>

#include <filesystem>
#include <string_view>

#include "app/download_progress_event.hpp"
#include "app/launcher_log.hpp"
#include "app/paths.hpp"
#include "base/file_io.hpp"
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

// Writes the downloaded archive to `archive` and unpacks it into `game`;
// the failure is the text the page gets.
Result<> save_and_unpack(const DownloadedBody& body, const fs::path& archive, const fs::path& game) {
  if (auto saved = replace_file_atomically(
          archive, std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
      !saved) {
    return fail("Failed to save cache.zip: " + saved.error());
  }
  // The bytes just written are still in memory, so the entries are read from
  // there; the file is opened only to make sure it is in place.
  if (auto file = open_regular_file(archive); !file) return fail("Failed to open cache.zip: " + file.error());
  if (auto unpacked = unpack_zip(body.bytes(), game); !unpacked) {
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
  const DownloadRequest request{
      .url = url, .archive_check = true, .archive_name = "cache.zip", .pacing = context.download_pacing,
      .cancel = cancel};
  auto body = download_with_progress(*client, request, download_progress_events(context, "Downloading game cache..."));
  if (!body) return fail(body.error());

  const fs::path game = game_dir();
  const fs::path archive = game / "cache.zip";
  auto unpacked = save_and_unpack(*body, archive, game);
  // The archive is kept only while it is unpacked: after a failure as well,
  // as the next update downloads it anew, and a full disk needs the room.
  // (A folder of that name is not the archive, and stays.)
  (void)::unlink(archive.c_str());
  if (!unpacked) return fail(unpacked.error());
  (void)append_log_line("Cache updated to version " + read_cache_version(game));
  return nullptr;
}

}  // namespace razoriv
