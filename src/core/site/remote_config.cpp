/*
 * Reads the site's launcher configuration and release descriptions from JSON into the Remote
 * records. Absent fields are defaulted, so a partial document still parses. fetch_remote_config
 * fetches and parses the configuration. remote_config_from_body and release_from_body turn any
 * parse or shape failure into an empty answer, and remote_or_builtin then chooses each address, so
 * no remote problem surfaces as an error.
 */
#include "site/remote_config.hpp"

#include "base/text_trim.hpp"

namespace razoriv {
Result<RemoteLauncherPlatform> read_json(const json& v, std::type_identity<RemoteLauncherPlatform>) {
  RemoteLauncherPlatform r;
  FieldReader reader(v, "RemoteLauncherPlatform");
  reader.defaulted("version", r.version, std::string())
      .defaulted("url", r.url, std::string())
      .defaulted("hash", r.hash, std::string())
      .defaulted("size", r.size, std::uint64_t{0});
  return reader.finish(std::move(r));
}

// Platform name -> package; a map, not a record, so any key is a platform.
Result<std::map<std::string, RemoteLauncherPlatform>> read_json(
    const json& v, std::type_identity<std::map<std::string, RemoteLauncherPlatform>>) {
  // A value that is not an object is refused rather than read as an empty map. An entry that fails
  // names its platform, and the whole map fails with it.
  if (!v.is_object()) return fail("invalid type: " + describe_json(v) + ", expected a map");
  std::map<std::string, RemoteLauncherPlatform> out;
  for (const auto& [name, entry] : v.items()) {
    auto platform = read_value<RemoteLauncherPlatform>(entry);
    if (!platform) return fail("platform `" + name + "`: " + platform.error());
    out.emplace(name, std::move(*platform));
  }
  return out;
}

Result<RemoteLauncherMeta> read_json(const json& v, std::type_identity<RemoteLauncherMeta>) {
  RemoteLauncherMeta r;
  FieldReader reader(v, "RemoteLauncherMeta");
  // A release description that does not say otherwise is mandatory.
  reader.defaulted("version", r.version, std::string())
      .defaulted("mandatory", r.mandatory, true)
      .defaulted("changelog", r.changelog, std::string())
      .defaulted("platforms", r.platforms, std::map<std::string, RemoteLauncherPlatform>());
  return reader.finish(std::move(r));
}

Result<RemoteClientUrls> read_json(const json& v, std::type_identity<RemoteClientUrls>) {
  RemoteClientUrls r;
  FieldReader reader(v, "RemoteClientUrls");
  reader.defaulted("manifest_url", r.manifest_url, std::string())
      .defaulted("download_pattern", r.download_pattern, std::string());
  return reader.finish(std::move(r));
}

Result<RemoteCacheUrls> read_json(const json& v, std::type_identity<RemoteCacheUrls>) {
  RemoteCacheUrls r;
  FieldReader reader(v, "RemoteCacheUrls");
  // These stay empty when absent, so a caller can tell an unset value from false or an empty
  // string.
  reader.defaulted("version_url", r.version_url, std::string())
      .defaulted("download_url", r.download_url, std::string())
      .optional("published_version", r.published_version)
      .optional("ready", r.ready);
  return reader.finish(std::move(r));
}

Result<RemoteLauncherConfig> read_json(const json& v, std::type_identity<RemoteLauncherConfig>) {
  RemoteLauncherConfig r;
  FieldReader reader(v, "RemoteLauncherConfig");
  // A missing section stays nullopt, which is distinct from a section that is present with empty
  // fields.
  reader.defaulted("base_url", r.base_url, std::string())
      .optional("launcher", r.launcher)
      .optional("client", r.client)
      .optional("cache", r.cache);
  return reader.finish(std::move(r));
}

RemoteLauncherConfig remote_config_from_body(std::string_view body) {
  auto document = parse_strict(body);
  // A body that is not JSON, or has fields of the wrong type, gives the default record: an empty
  // base_url and no sections.
  if (!document) return {};
  auto config = read_value<RemoteLauncherConfig>(*document);
  if (!config) return {};
  return std::move(*config);
}

RemoteLauncherConfig fetch_remote_config(HttpClient& client, const Settings& settings) {
  // The site may drop or break this document at any time; the built-in
  // addresses are always a working answer, so every problem stays silent.
  auto response = client.fetch(settings.site_base_url + "/api/launcher/config", BodyPolicy::only_success);
  if (!response || response->read_error) return {};
  // A 404 or 500 response gives the default record even when its body is valid JSON.
  if (response->status < 200 || response->status > 299) return {};
  return remote_config_from_body(response->body);
}

std::optional<RemoteLauncherMeta> release_from_body(std::string_view body) {
  auto doc = parse_strict(body);
  if (!doc) return std::nullopt;
  auto meta = read_value<RemoteLauncherMeta>(*doc);
  // A version of only white space, such as "  ", counts as no release. The stored version itself
  // is kept untrimmed.
  if (!meta || trim_white_space(meta->version).empty()) return std::nullopt;
  return std::move(*meta);
}

std::string remote_or_builtin(const std::string* remote_value, std::string builtin) {
  // An empty remote string counts as absent, so "" with built-in X gives X.
  if (remote_value == nullptr || remote_value->empty()) return builtin;
  return *remote_value;
}

}  // namespace razoriv
