#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app/settings.hpp"
#include "base/json_read.hpp"
#include "net/http_client.hpp"

namespace razoriv {

struct RemoteLauncherPlatform {
  std::string version;
  std::string url;
  std::string hash;
  std::uint64_t size = 0;
};

struct RemoteLauncherMeta {
  std::string version;
  bool mandatory = true;
  std::string changelog;
  std::map<std::string, RemoteLauncherPlatform> platforms;
};

struct RemoteClientUrls {
  std::string manifest_url;
  std::string download_pattern;
};

struct RemoteCacheUrls {
  std::string version_url;
  std::string download_url;
  std::optional<std::string> published_version;
  std::optional<bool> ready;
};

struct RemoteLauncherConfig {
  std::string base_url;
  std::optional<RemoteLauncherMeta> launcher;
  std::optional<RemoteClientUrls> client;
  std::optional<RemoteCacheUrls> cache;
};

[[nodiscard]] Result<RemoteLauncherPlatform> read_json(const json& v, std::type_identity<RemoteLauncherPlatform>);
[[nodiscard]] Result<RemoteLauncherMeta> read_json(const json& v, std::type_identity<RemoteLauncherMeta>);
[[nodiscard]] Result<RemoteClientUrls> read_json(const json& v, std::type_identity<RemoteClientUrls>);
[[nodiscard]] Result<RemoteCacheUrls> read_json(const json& v, std::type_identity<RemoteCacheUrls>);
[[nodiscard]] Result<RemoteLauncherConfig> read_json(const json& v, std::type_identity<RemoteLauncherConfig>);

// Never fails: any problem gives the default record.
RemoteLauncherConfig remote_config_from_body(std::string_view body);
RemoteLauncherConfig fetch_remote_config(HttpClient& client, const Settings& settings);

// A published launcher release counts only when it is a whole release
// description with a version; anything else gives nothing.
std::optional<RemoteLauncherMeta> release_from_body(std::string_view body);

// The replacement rule: the remote value when its section is present and it
// is not empty, else the built-in address.
std::string remote_or_builtin(const std::string* remote_value, std::string builtin);

}  // namespace razoriv
