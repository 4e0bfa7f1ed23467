#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/sha256.hpp"

#include "app/context.hpp"

namespace razoriv {

struct FileEntry {
  std::string os;
  std::string version;
  std::optional<std::string> url;
  std::uint64_t size = 0;
  std::string hash;
  std::optional<std::string> changelog;
};

// Only `standalone` is used; the other platforms are checked for type and
// dropped, and the local manifest writes them as null.
struct LatestVersions {
  std::string standalone;
};

struct Manifest {
  LatestVersions latest;
  std::vector<FileEntry> files;
};

struct UpdateInfo {
  bool updateAvailable = false;
  std::string version;
  std::optional<FileEntry> file;
};

[[nodiscard]] Result<FileEntry> read_json(const json& v, std::type_identity<FileEntry>);
[[nodiscard]] Result<LatestVersions> read_json(const json& v, std::type_identity<LatestVersions>);
[[nodiscard]] Result<Manifest> read_json(const json& v, std::type_identity<Manifest>);
[[nodiscard]] Result<UpdateInfo> read_json(const json& v, std::type_identity<UpdateInfo>);

// The site's manifest as served; fails with the reader's reason.
[[nodiscard]] Result<Manifest> parse_manifest(std::string_view body);

// `url` left out when null, `changelog` written as null.
ordered_json to_json_value(const FileEntry& entry);
ordered_json to_json_value(const UpdateInfo& info);
// The local manifest after a verified download of `info.file`.
ordered_json local_manifest_json(const UpdateInfo& info);

// The entry's own address when it is on the content-delivery host, else the
// pattern with every "{os}", then every "{version}", filled in.
std::string client_download_url(const FileEntry& entry, const std::string& cdn_base_url, const std::string& pattern);


[[nodiscard]] Result<ordered_json> check_for_updates(Context& context);
[[nodiscard]] Result<ordered_json> download_update(Context& context, const UpdateInfo& updateInfo);

}  // namespace razoriv
