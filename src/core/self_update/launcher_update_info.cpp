/*
 * Converts a LauncherUpdateInfo between JSON and the struct. read_json checks each field through
 * FieldReader, and to_json_value writes all eight keys back in field order. A record the page
 * returns therefore reads back into the same values.
 */
#include "self_update/launcher_update_info.hpp"

namespace razoriv {

Result<LauncherUpdateInfo> read_json(const json& v, std::type_identity<LauncherUpdateInfo>) {
  LauncherUpdateInfo info;
  FieldReader r(v, "LauncherUpdateInfo");
  r.required("updateAvailable", info.updateAvailable)
      .required("currentVersion", info.currentVersion)
      .required("latestVersion", info.latestVersion)
      .required("mandatory", info.mandatory)
      .required("changelog", info.changelog)
      .optional("downloadUrl", info.downloadUrl)
      .optional("hash", info.hash)
      .optional("size", info.size);
  return r.finish(std::move(info));
}

ordered_json to_json_value(const LauncherUpdateInfo& info) {
  // An empty optional becomes JSON null instead of a missing key. read_json's optional fields
  // accept that null.
  auto or_null = [](const auto& value) { return value ? ordered_json(*value) : ordered_json(nullptr); };
  ordered_json out = ordered_json::object();
  out["updateAvailable"] = info.updateAvailable;
  out["currentVersion"] = info.currentVersion;
  out["latestVersion"] = info.latestVersion;
  out["mandatory"] = info.mandatory;
  out["changelog"] = info.changelog;
  out["downloadUrl"] = or_null(info.downloadUrl);
  out["hash"] = or_null(info.hash);
  out["size"] = or_null(info.size);
  return out;
}

}  // namespace razoriv
