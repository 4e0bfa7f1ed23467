#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/json_read.hpp"

namespace razoriv {

// The answer of the launcher update check, handed back unchanged by the page
// as the argument of the installer download.
struct LauncherUpdateInfo {
  bool updateAvailable = false;
  std::string currentVersion;
  std::string latestVersion;
  bool mandatory = false;
  std::string changelog;
  std::optional<std::string> downloadUrl;
  std::optional<std::string> hash;
  std::optional<std::uint64_t> size;

  bool operator==(const LauncherUpdateInfo&) const = default;
};

// The first five keys are required; the last three may be absent or null.
[[nodiscard]] Result<LauncherUpdateInfo> read_json(const json& v, std::type_identity<LauncherUpdateInfo>);
// All eight keys in field order, absent values as null.
ordered_json to_json_value(const LauncherUpdateInfo& info);

}  // namespace razoriv
