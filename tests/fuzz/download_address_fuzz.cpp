// Addresses from the site (installer downloads, their redirects) and from
// the page (links to open), put through the launcher's rules with any text
// and any list of allowed hosts. An address the rules pass must be fetched
// from a host on the list: the check and the request must agree on it.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/settings.hpp"
#include "base/text_trim.hpp"
#include "base/web_address.hpp"
#include "fuzz_check.hpp"
#include "self_update/download_url_check.hpp"
#include "site/link_opening.hpp"

using namespace razoriv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::string url = input.ConsumeRandomLengthString();
  std::vector<std::string> hosts;
  while (input.remaining_bytes() > 0 && hosts.size() < 4) hosts.push_back(input.ConsumeRandomLengthString());

  const bool installer = is_launcher_download_url(url, hosts);
  const bool allowed = is_allowed_host_url(url, hosts);
  fuzz::require(!installer || allowed, "an installer address is on an allowed host");
  if (allowed) {
    // The update check hands on the address trimmed; the download requests
    // it in the form a browser would.
    const auto requested = request_address(trim_white_space(url));
    fuzz::require(requested.has_value(), "an allowed address can be requested");
    const std::string host = ascii_lower(request_host(*requested));
    fuzz::require(std::ranges::any_of(hosts, [&](const std::string& h) { return ascii_lower(h) == host; }),
                  "an allowed address is requested from an allowed host");
  }

  (void)is_link_allowed(link_allow_list(build_settings()), url);
  return 0;
}
