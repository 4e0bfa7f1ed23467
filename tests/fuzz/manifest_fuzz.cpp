// The client manifest the site serves, and what the launcher makes of it:
// the offer the page gets and hands back for the download, and the local
// manifest stored once the download is done.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "client/client_update.hpp"
#include "fuzz_check.hpp"

using namespace razoriv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto manifest = parse_manifest(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!manifest) return 0;

  UpdateInfo offer{.updateAvailable = true, .version = manifest->latest.standalone};
  for (const auto& entry : manifest->files) {
    if (entry.os == "standalone") {
      offer.file = entry;
      break;
    }
  }

  const std::string sent = to_json_value(offer).dump();
  auto document = parse_strict(sent);
  fuzz::require(document.has_value(), "the offer the page gets is JSON");
  auto handed_back = read_value<UpdateInfo>(*document);
  fuzz::require(handed_back && to_json_value(*handed_back).dump() == sent, "the offer handed back reads as sent");

  const auto stored = parse_manifest(to_pretty_text(local_manifest_json(offer)));
  fuzz::require(stored && stored->latest.standalone == offer.version, "the stored manifest names the version downloaded");

  if (offer.file) {
    const Settings settings = build_settings();
    (void)client_download_url(*offer.file, settings.cdn_base_url, settings.site_base_url + "/download/{os}/{version}");
  }
  return 0;
}
