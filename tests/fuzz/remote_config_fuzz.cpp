// The site's launcher configuration and its published launcher release, as
// any server may answer: read, and the download addresses they name put
// through the installer rules.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/text_trim.hpp"
#include "fuzz_check.hpp"
#include "self_update/download_url_check.hpp"
#include "site/remote_config.hpp"

using namespace razoriv;

namespace {

void check_platforms(const RemoteLauncherMeta& release, const Settings& settings) {
  for (const auto& [name, platform] : release.platforms) {
    (void)is_launcher_download_url(trim_white_space(platform.url), settings.launcher_download_hosts);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const Settings settings = build_settings();

  const RemoteLauncherConfig config = remote_config_from_body(body);
  if (config.launcher) check_platforms(*config.launcher, settings);
  (void)remote_or_builtin(config.client ? &config.client->manifest_url : nullptr, settings.site_base_url);
  (void)remote_or_builtin(config.cache ? &config.cache->download_url : nullptr, settings.site_base_url);

  if (auto release = release_from_body(body)) {
    fuzz::require(!trim_white_space(release->version).empty(), "a published release names its version");
    check_platforms(*release, settings);
  }
  return 0;
}
