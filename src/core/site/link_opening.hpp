#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/context.hpp"

namespace razoriv {

// Addresses the launcher opens in the browser: whole addresses that must be
// equal, and prefixes an address must begin with, compared byte for byte.
struct LinkAllowList {
  std::vector<std::string> exact;
  std::vector<std::string> prefixes;
};

LinkAllowList link_allow_list(const Settings& settings);
bool is_link_allowed(const LinkAllowList& list, std::string_view url);

// Starts "xdg-open" with the address as its only argument, without waiting
// for it.
[[nodiscard]] Result<ordered_json> open_url(Context& context, const std::string& url);

}  // namespace razoriv
