#include "self_update/launcher_update.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "app/app_identity.hpp"
#include "app/download_progress_event.hpp"
#include "app/launcher_log.hpp"
#include "base/file_io.hpp"
#include "base/path_text.hpp"
#include "base/text_trim.hpp"
#include "base/utf8_text.hpp"
#include "base/version_order.hpp"
#include "base/web_address.hpp"
#include "net/download.hpp"
#include "net/http_client.hpp"
#include "self_update/download_url_check.hpp"
#include "self_update/launcher_update_installer.hpp"
#include "self_update/launcher_update_marker.hpp"
#include "site/remote_config.hpp"

namespace razoriv {
namespace {

constexpr std::uint64_t kCheckTimeoutSeconds = 15;
constexpr std::uint64_t kDownloadTimeoutSeconds = 600;
constexpr auto kExitDelay = std::chrono::milliseconds(800);

// The release description used when the remote configuration has none.
// Unlike a description that merely omits `mandatory`, it is not mandatory.
RemoteLauncherMeta no_release() {
  RemoteLauncherMeta meta;
  meta.mandatory = false;
  return meta;
}

// Anything but a release description with a version moves on to the next
// address, silently.
std::optional<RemoteLauncherMeta> fetch_release_manifest(HttpClient& client, const std::string& url) {
  auto response = client.get(url);
  if (!response || response->status < 200 || response->status > 299) return std::nullopt;
  return release_from_body(response->body);
}

const RemoteLauncherPlatform* linux_entry(const RemoteLauncherMeta& meta) {
  auto it = meta.platforms.find("linux");
  return it == meta.platforms.end() ? nullptr : &it->second;
}

// The answer when nothing may be installed: the same as when nothing is
// published.
ordered_json no_update() {
  return to_json_value(LauncherUpdateInfo{
      .updateAvailable = false,
      .currentVersion = std::string(kVersion),
      .latestVersion = std::string(kVersion),
      .mandatory = false,
  });
}

constexpr const char* kSelfUpdateOff =
    "Launcher update check: self-update is turned off in this build; new launchers come from the system's "
    "packages";

constexpr const char* kRefusedUrl = "Launcher download URL is invalid or points at a JAR, not a desktop installer";

std::string_view flag(bool value) { return value ? "true" : "false"; }

// Text from the site, made safe for one log line: a line feed in it must
// not start a line of its own.
std::string printable(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    } else {
      out += c;
    }
  }
  return utf8_lossy(out);
}

// The launcher must be gone for the installer to replace it. The log and the
// marker are already on disk; only the standard streams are flushed. The
// window and other tasks are dropped as they are, without their normal
// shutdown, so no static destructor runs under a live worker thread.
[[noreturn]] void end_launcher_process() {
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace

Result<ordered_json> check_launcher_updates(Context& context) {
  const Settings& settings = context.settings;
  if (!settings.self_update) {
    (void)append_log_line(kSelfUpdateOff);
    return no_update();
  }
  auto client = make_http_client(http_timeout_for(context, kCheckTimeoutSeconds));
  if (!client) return fail(client.error());

  RemoteLauncherConfig config = fetch_remote_config(*client, settings);
  const RemoteLauncherMeta configured = config.launcher ? std::move(*config.launcher) : no_release();

  // Always asked, even when the configuration already names a release.
  std::optional<RemoteLauncherMeta> published;
  for (const char* path : {"/download/launcher/manifest.json", "/download/launcher/published.json"}) {
    published = fetch_release_manifest(*client, settings.site_base_url + path);
    if (published) break;
  }

  const RemoteLauncherPlatform* configured_linux = linux_entry(configured);
  const bool configured_usable =
      configured_linux && is_launcher_download_url(configured_linux->url, settings.launcher_download_hosts);
  const RemoteLauncherMeta& chosen = configured_usable || !published ? configured : *published;

  const RemoteLauncherPlatform* chosen_linux = linux_entry(chosen);
  const RemoteLauncherPlatform platform = chosen_linux ? *chosen_linux : RemoteLauncherPlatform{};

  std::string latest(trim_white_space(platform.version));
  if (latest.empty()) latest = trim_white_space(chosen.version);
  // The page is answered with this launcher's own version then, but the
  // log must not read as if the site had published it.
  const bool site_named_none = latest.empty();
  if (site_named_none) latest = kVersion;

  const std::string url(trim_white_space(platform.url));
  const bool url_ok = is_launcher_download_url(url, settings.launcher_download_hosts);
  const bool newer = compare_versions(latest, kVersion) > 0;
  const auto applied = read_applied_version();
  const bool already_applied = applied && *applied == latest;
  const bool update_available = url_ok && newer && !already_applied;

  (void)append_log_line("Launcher update check: local=" + std::string(kVersion) + ", remote=" + (site_named_none ? "none" : printable(latest)) +
                        ", url_ok=" + std::string(flag(url_ok)) + ", already_applied=" +
                        std::string(flag(already_applied)) + ", update_available=" +
                        std::string(flag(update_available)));
  if (!url.empty() && !url_ok) {
    (void)append_log_line("Ignoring non-launcher download URL for self-update: " + printable(url));
  }

  LauncherUpdateInfo info{
      .updateAvailable = update_available,
      .currentVersion = std::string(kVersion),
      .latestVersion = latest,
      .mandatory = chosen.mandatory,
      .changelog = chosen.changelog,
      .downloadUrl = url_ok ? std::optional(url) : std::nullopt,
      .hash = trim_white_space(platform.hash).empty() ? std::nullopt : std::optional(platform.hash),
      .size = platform.size != 0 ? std::optional(platform.size) : std::nullopt,
  };
  return to_json_value(info);
}

Result<ordered_json> download_launcher_update(Context& context, const LauncherUpdateInfo& update_info) {
  if (!context.settings.self_update) return fail("Self-update is turned off in this build");
  if (!update_info.downloadUrl) return fail("No launcher download URL provided");
  const std::string& url = *update_info.downloadUrl;
  const auto& hosts = context.settings.launcher_download_hosts;
  if (!is_launcher_download_url(url, hosts)) return fail(kRefusedUrl);

  auto client = make_http_client(http_timeout_for(context, kDownloadTimeoutSeconds));
  if (!client) return fail(client.error());
  // A redirect could lead the download anywhere; each hop has to stay on the
  // hosts the address itself had to be on.
  client->restrict_redirects([&hosts](const std::string& hop) { return is_allowed_host_url(hop, hosts); });
  auto body = download_with_progress(*client,
                                     DownloadRequest{
                                         .url = url,
                                         .expected_size = update_info.size,
                                         .archive_check = false,
                                         .pacing = context.download_pacing,
                                     },
                                     download_progress_events(context, "Downloading launcher update..."));
  if (const auto& refused = client->refused_redirect()) {
    (void)append_log_line("Ignoring redirect off the allowed hosts for self-update: " + printable(*refused));
    // The published address was fine; say where the site sent the download.
    // Off the web (file:, ftp:) the host alone would not say what was wrong.
    const std::string lower = ascii_lower(*refused);
    const bool web = lower.starts_with("http://") || lower.starts_with("https://");
    return fail("Launcher download was redirected to a host that is not allowed: " +
                printable(web ? request_host(*refused) : *refused));
  }
  if (!body) return fail(body.error());

  const std::string expected = update_info.hash.value_or("");
  const std::string actual = sha256_hex(body->bytes());
  if (!digests_match(expected, actual)) {
    return fail("Launcher hash mismatch. Expected " + expected + ", got " + actual);
  }

  auto saved = save_installer(update_info.latestVersion, installer_extension(url), body->bytes());
  if (!saved) return fail(saved.error());
  const std::string path = saved->string();
  // The log is UTF-8 text; a path from an odd TMPDIR is shown with U+FFFD.
  (void)append_log_line("Launcher update " + printable(update_info.latestVersion) + " downloaded to " + path_text(*saved));
  if (!is_well_formed_utf8(path)) return fail("Invalid installer path");

  if (auto started = start_installer(*saved); !started) return fail(started.error());
  write_applied_version(update_info.latestVersion);
  std::this_thread::sleep_for(kExitDelay);
  end_launcher_process();
}

}  // namespace razoriv
