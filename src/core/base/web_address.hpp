#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace razoriv {

// The address as a browser would request it: spaces become %20 and other
// bytes outside URL syntax are percent-encoded, the rest is kept; nullopt
// when libcurl cannot read it as an address at all. A site that names
// ".../my cache.zip" means the file a browser would fetch for it.
std::optional<std::string> request_address(std::string_view url);

// The host libcurl connects to for that request, as libcurl writes it;
// empty when there is none.
std::string request_host(std::string_view url);

}  // namespace razoriv
