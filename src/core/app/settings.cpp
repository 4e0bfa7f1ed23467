/*
 * Builds Settings from build-time macros, applies JSON override objects key by key, and reads
 * those overrides from a file. It also builds the page's Content-Security-Policy from the
 * resulting addresses. The Settings value is taken by copy, so the first bad key or value returns
 * an error and a partly changed value never escapes.
 */
#include "app/settings.hpp"

#include "base/file_io.hpp"
#include "base/json_read.hpp"
#include "build_config.hpp"

namespace razoriv {

Settings build_settings() {
  // RAZORIV_LAUNCHER_DOWNLOAD_HOSTS_INIT expands inside braces into the list, and
  // RAZORIV_SELF_UPDATE is numeric, with any nonzero value meaning on.
  return Settings{
      .site_base_url = RAZORIV_SITE_BASE_URL,
      .second_site_base_url = RAZORIV_SECOND_SITE_BASE_URL,
      .cdn_base_url = RAZORIV_CDN_BASE_URL,
      .forum_base_url = RAZORIV_FORUM_BASE_URL,
      .chat_invite_link = RAZORIV_CHAT_INVITE_LINK,
      .chat_invite_prefix = RAZORIV_CHAT_INVITE_PREFIX,
      .chat_main_prefix = RAZORIV_CHAT_MAIN_PREFIX,
      .launcher_download_hosts = {RAZORIV_LAUNCHER_DOWNLOAD_HOSTS_INIT},
      .font_stylesheet_service = RAZORIV_FONT_STYLESHEET_SERVICE,
      .font_file_service = RAZORIV_FONT_FILE_SERVICE,
      .legacy_passphrase = RAZORIV_LEGACY_PASSPHRASE,
      .self_update = RAZORIV_SELF_UPDATE != 0,
  };
}

Result<Settings> apply_settings_overrides(Settings s, const nlohmann::json& overrides) {
  if (!overrides.is_object()) return fail("settings overrides must be a JSON object");
  // The pointers target members of the local copy `s`, which is the value returned.
  std::pair<const char*, std::string*> strings[] = {
      {"site_base_url", &s.site_base_url},
      {"second_site_base_url", &s.second_site_base_url},
      {"cdn_base_url", &s.cdn_base_url},
      {"forum_base_url", &s.forum_base_url},
      {"chat_invite_link", &s.chat_invite_link},
      {"chat_invite_prefix", &s.chat_invite_prefix},
      {"chat_main_prefix", &s.chat_main_prefix},
      {"font_stylesheet_service", &s.font_stylesheet_service},
      {"font_file_service", &s.font_file_service},
      {"legacy_passphrase", &s.legacy_passphrase},
  };
  // nlohmann::json keeps object keys sorted, so when several keys are bad the error names the
  // alphabetically first one.
  for (const auto& [key, value] : overrides.items()) {
    if (key == "self_update") {
      if (!value.is_boolean()) return fail("setting `self_update` must be true or false");
      s.self_update = value.get<bool>();
      continue;
    }
    if (key == "launcher_download_hosts") {
      if (!value.is_array()) return fail("setting `launcher_download_hosts` must be an array of strings");
      // The given array replaces the built list instead of extending it; an empty array leaves no
      // hosts.
      s.launcher_download_hosts.clear();
      for (const auto& host : value) {
        if (!host.is_string()) return fail("setting `launcher_download_hosts` must be an array of strings");
        s.launcher_download_hosts.push_back(host.get<std::string>());
      }
      continue;
    }
    bool known = false;
    // The names are distinct, so at most one entry matches even though the loop goes through all
    // of them.
    for (auto& [name, field] : strings) {
      if (key != name) continue;
      if (!value.is_string()) return fail("setting `" + key + "` must be a string");
      *field = value.get<std::string>();
      known = true;
    }
    if (!known) return fail("unknown setting `" + key + "`");
  }
  return s;
}

namespace {

// Far more than every setting written out takes; a file beyond it is no
// settings file.
constexpr std::uint64_t kMostSettingsFileBytes = std::uint64_t{1} << 20;

}  // namespace

// The file is capped at 1 MiB and parsed by parse_strict, which also refuses duplicate keys. The
// message prefix tells whether reading or parsing failed.
Result<Settings> read_settings_file(Settings base, const std::filesystem::path& file) {
  auto text = read_whole_file(file, kMostSettingsFileBytes);
  if (!text) return fail("Failed to read settings file: " + text.error());
  auto doc = parse_strict(*text);
  if (!doc) return fail("Failed to parse settings file: " + doc.error());
  return apply_settings_overrides(std::move(base), *doc);
}

std::string content_security_policy(const Settings& s) {
  // connect-src lists all four sites, img-src leaves out the forum, and style-src and font-src
  // name only the font services. An empty setting leaves a doubled space.
  return "default-src 'self'; connect-src 'self' " + s.site_base_url + " " + s.second_site_base_url + " " +
         s.cdn_base_url + " " + s.forum_base_url + "; img-src 'self' data: blob: " + s.site_base_url + " " +
         s.second_site_base_url + " " + s.cdn_base_url + "; style-src 'self' 'unsafe-inline' " +
         s.font_stylesheet_service + "; font-src 'self' data: " + s.font_file_service +
         "; script-src 'self' 'unsafe-inline'";
}

}  // namespace razoriv
