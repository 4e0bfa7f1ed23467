#include "client/client_update.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <string_view>

#include "app/download_progress_event.hpp"
#include "app/paths.hpp"
#include "base/file_io.hpp"
#include "base/sha256.hpp"
#include "base/staged_file_writer.hpp"
#include "base/text_replace.hpp"
#include "client/client_archive.hpp"
#include "client/installed_client.hpp"
#include "net/download.hpp"
#include "net/http_client.hpp"
#include "site/remote_config.hpp"

namespace razoriv {

namespace fs = std::filesystem;

Result<Manifest> parse_manifest(std::string_view body) {
  auto document = parse_strict(body);
  if (!document) return fail(body_decoding_error(document.error()));
  auto manifest = read_value<Manifest>(*document);
  if (!manifest) return fail(body_decoding_error(manifest.error()));
  return manifest;
}

Result<FileEntry> read_json(const json& v, std::type_identity<FileEntry>) {
  FileEntry e;
  FieldReader reader(v, "FileEntry");
  reader.required("os", e.os)
      .required("version", e.version)
      .optional("url", e.url)
      .required("size", e.size)
      .required("hash", e.hash)
      .optional("changelog", e.changelog);
  return reader.finish(std::move(e));
}

Result<LatestVersions> read_json(const json& v, std::type_identity<LatestVersions>) {
  LatestVersions l;
  std::optional<std::string> unused;
  FieldReader reader(v, "LatestVersions");
  reader.required("standalone", l.standalone)
      .optional("windows", unused)
      .optional("macos", unused)
      .optional("linux", unused);
  return reader.finish(std::move(l));
}

Result<Manifest> read_json(const json& v, std::type_identity<Manifest>) {
  Manifest m;
  FieldReader reader(v, "Manifest");
  reader.required("latest", m.latest).required("files", m.files);
  return reader.finish(std::move(m));
}

Result<UpdateInfo> read_json(const json& v, std::type_identity<UpdateInfo>) {
  UpdateInfo u;
  FieldReader reader(v, "UpdateInfo");
  reader.required("updateAvailable", u.updateAvailable).required("version", u.version).optional("file", u.file);
  return reader.finish(std::move(u));
}

ordered_json to_json_value(const FileEntry& e) {
  ordered_json out = ordered_json::object();
  out["os"] = e.os;
  out["version"] = e.version;
  if (e.url) out["url"] = *e.url;
  out["size"] = e.size;
  out["hash"] = e.hash;
  out["changelog"] = e.changelog ? ordered_json(*e.changelog) : ordered_json(nullptr);
  return out;
}

ordered_json to_json_value(const UpdateInfo& u) {
  ordered_json out = ordered_json::object();
  out["updateAvailable"] = u.updateAvailable;
  out["version"] = u.version;
  out["file"] = u.file ? to_json_value(*u.file) : ordered_json(nullptr);
  return out;
}

ordered_json local_manifest_json(const UpdateInfo& u) {
  ordered_json latest = ordered_json::object();
  latest["standalone"] = u.version;
  latest["windows"] = nullptr;
  latest["macos"] = nullptr;
  latest["linux"] = nullptr;
  ordered_json files = ordered_json::array();
  if (u.file) files.push_back(to_json_value(*u.file));
  ordered_json out = ordered_json::object();
  out["latest"] = std::move(latest);
  out["files"] = std::move(files);
  return out;
}

std::string client_download_url(const FileEntry& entry, const std::string& cdn_base_url, const std::string& pattern) {
  // Byte for byte: a direct address anywhere but our own content host goes
  // through the site's pattern instead.
  if (entry.url && entry.url->starts_with(cdn_base_url + "/")) return *entry.url;
  std::string url = pattern;
  replace_all(url, "{os}", entry.os);
  replace_all(url, "{version}", entry.version);
  return url;
}

Result<ordered_json> check_for_updates(Context& context) {
  auto client = make_http_client(http_timeout_for(context, 15));
  if (!client) return fail(client.error());
  const auto remote = fetch_remote_config(*client, context.settings);
  const std::string url = remote_or_builtin(remote.client ? &remote.client->manifest_url : nullptr,
                                            context.settings.site_base_url + "/manifest.json");

  // The status is not looked at: an error page fails as a manifest.
  auto response = client->fetch(url, BodyPolicy::always);
  if (!response) return fail("Failed to fetch manifest: " + response.error());
  if (response->read_error) return fail("Failed to parse manifest: " + *response->read_error);
  auto manifest = parse_manifest(response->body);
  if (!manifest) return fail("Failed to parse manifest: " + manifest.error());

  const fs::path data_dir = launcher_data_dir();
  const fs::path jar = data_dir / "client.jar";
  UpdateInfo info{.updateAvailable = true, .version = manifest->latest.standalone};
  // Empty when the local manifest is missing or unreadable: the check then
  // compares against nothing and only an empty published version matches.
  const std::string installed = installed_client_version(data_dir);
  struct stat st {};
  const bool usable = ::stat(jar.c_str(), &st) == 0 && is_valid_client_archive(jar);
  if (installed == info.version && usable) info.updateAvailable = false;
  for (const auto& entry : manifest->files) {
    if (entry.os == "standalone") {
      info.file = entry;
      break;
    }
  }
  auto answer = to_json_value(info);
  // The client the player has now, should the offered one fail to arrive:
  // the recorded version while a usable archive is there, else nothing.
  answer["currentVersion"] = usable ? installed : std::string();
  return answer;
}

Result<ordered_json> download_update(Context& context, const UpdateInfo& updateInfo) {
  // updateAvailable is not consulted: the page asks for a download only
  // when it wants one, and a repair must be possible.
  if (!updateInfo.file) return fail("No file entry found");
  const FileEntry& entry = *updateInfo.file;
  // A Cancel from now on stops this download.
  const CancelCheck cancel{.by = context.downloads.get(), .ticket = context.downloads->ticket()};
  const fs::path data_dir = launcher_data_dir();
  const fs::path jar = data_dir / "client.jar";

  auto client = make_http_client(http_timeout_for(context, 300));
  if (!client) return fail(client.error());
  const auto remote = fetch_remote_config(*client, context.settings);
  const std::string pattern = remote_or_builtin(remote.client ? &remote.client->download_pattern : nullptr,
                                                context.settings.site_base_url + "/download/{os}/{version}");
  const std::string url = client_download_url(entry, context.settings.cdn_base_url, pattern);

  // The file is written and the digest taken while the bytes arrive, both
  // from the same bytes as they pass through the download's ring, each on a
  // thread of its own: the archive is never whole in memory, however large.
  // It may take what the disk has room for.
  StagedFileWriter archive(jar);
  Sha256 digest;
  DownloadRequest request{.url = url,
                          .expected_size = entry.size,
                          .archive_check = true,
                          .pacing = context.download_pacing,
                          .cancel = cancel,
                          .keep_body = false,
                          .store_ceiling = free_space(data_dir)};
  request.readers.push_back({.read =
                                 [&](std::span<const unsigned char> bytes) {
                                   digest.update(bytes);
                                   return true;
                                 },
                             .start_over =
                                 [&] {
                                   digest.restart();
                                   return true;
                                 }});
  request.readers.push_back({.read = [&](std::span<const unsigned char> bytes) { return archive.write(bytes); },
                             .start_over = [&] { return archive.restart(); }});
  auto body =
      download_with_progress(*client, request, download_progress_events(context, "Downloading client update..."));
  if (!body) return fail(body.error());

  // The file is whole on the disk before the comparison decides.
  if (auto saved = archive.flush(); !saved) return fail("Failed to save file: " + saved.error());
  const std::string actual = digest.finish_hex();
  if (actual.empty() || actual != entry.hash) {
    // The new bytes never get the name, and the client the player has
    // stays: it still works, and its record still names it.
    return fail("Download failed integrity check. Expected hash " + entry.hash + ", got " + actual +
                ". Try again or contact support.");
  }

  // The record is on the disk before the archive gets its name, so that a
  // disk too full for it leaves the installed client and its record as they
  // were; the two names then change one right after the other.
  const std::string record = to_pretty_text(local_manifest_json(updateInfo));
  StagedFileWriter manifest(data_dir / "manifest.json");
  (void)manifest.write({reinterpret_cast<const unsigned char*>(record.data()), record.size()});
  if (auto written = manifest.flush(); !written) return fail(written.error());
  if (auto named = archive.commit(); !named) return fail("Failed to save file: " + named.error());
  if (auto stored = manifest.commit(); !stored) return fail(stored.error());
  return nullptr;
}

}  // namespace razoriv
