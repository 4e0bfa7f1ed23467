#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace razoriv {

// Whether an address may be offered and fetched as a launcher installer: an
// http(s) address on one of `allowed_hosts`, naming a desktop installer and
// not a game client archive. The host is the one libcurl itself would
// connect to, so user information, ports, percent-escapes and letter case
// cannot slip another host past the list.
bool is_launcher_download_url(std::string_view url, const std::vector<std::string>& allowed_hosts);

// Whether an address is http(s) on one of `allowed_hosts`, by the same host
// reading as is_launcher_download_url and nothing else: the test every
// redirect of a self-update download must pass.
bool is_allowed_host_url(std::string_view url, const std::vector<std::string>& allowed_hosts);

// ASCII letters only; other bytes (UTF-8 included) are kept as they are.
std::string ascii_lower(std::string_view text);

}  // namespace razoriv
