#include "site/folder_links.hpp"

#include <curl/curl.h>

#include <memory>

#include "app/paths.hpp"

namespace razoriv {

std::string folder_address(const std::filesystem::path& folder) {
  // libcurl writes the address, so a folder name with spaces, '#' or '%'
  // becomes the address a file manager reads back as the same folder.
  const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
  if (!url) return {};
  if (curl_url_set(url.get(), CURLUPART_SCHEME, "file", 0) != CURLUE_OK) return {};
  if (curl_url_set(url.get(), CURLUPART_PATH, folder.string().c_str(), CURLU_URLENCODE) != CURLUE_OK) return {};
  char* text = nullptr;
  if (curl_url_get(url.get(), CURLUPART_URL, &text, 0) != CURLUE_OK || text == nullptr) return {};
  std::string address(text);
  curl_free(text);
  return address;
}

std::vector<std::string> openable_folder_addresses() {
  std::vector<std::string> addresses;
  for (const auto& folder : {launcher_data_dir(), game_dir()}) {
    // A folder whose address cannot be written opens nothing.
    if (auto address = folder_address(folder); !address.empty()) addresses.push_back(std::move(address));
  }
  return addresses;
}

Result<ordered_json> get_folder_links(Context&) {
  ordered_json links = ordered_json::object();
  links["logFolder"] = folder_address(launcher_data_dir());
  links["gameFolder"] = folder_address(game_dir());
  return links;
}

}  // namespace razoriv
