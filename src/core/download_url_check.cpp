/*
 * Decides whether an address may be fetched. is_allowed_host_url requires an http or https scheme
 * and a host, as libcurl parses it, that equals one of the allowed hosts ignoring ASCII case.
 * is_launcher_download_url adds that the address must look like an installer and not a client
 * archive. Both trim and lowercase the address first.
 */
#include "download_url_check.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <memory>
#include <span>

#include "text_trim.hpp"

namespace razoriv {
namespace {

// These deleters let unique_ptr free the libcurl handle and string on every return path.
struct CurlUrlFree {
  void operator()(CURLU* u) const noexcept { curl_url_cleanup(u); }
};
struct CurlStringFree {
  void operator()(char* s) const noexcept { curl_free(s); }
};

// The host libcurl would connect to for this address, or empty when libcurl
// refuses the address.
std::string curl_host(const std::string& url) {
  std::unique_ptr<CURLU, CurlUrlFree> handle(curl_url());
  if (!handle) return {};
  // An address libcurl cannot parse yields an empty host, which is_allowed_host_url rejects.
  if (curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return {};
  char* raw = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_HOST, &raw, 0) != CURLUE_OK) return {};
  std::unique_ptr<char, CurlStringFree> host(raw);
  return host ? ascii_lower(host.get()) : std::string();
}

bool contains_any(std::string_view text, std::span<const std::string_view> fragments) {
  return std::ranges::any_of(fragments, [&](std::string_view f) { return text.find(f) != std::string_view::npos; });
}

// Client archives are published on the same hosts; they must never be run
// as an installer.
constexpr std::array<std::string_view, 5> kClientFragments = {
    ".jar", "client_standalone", "client_companion", "/download/standalone/", "/download/companion/",
};
constexpr std::array<std::string_view, 8> kInstallerFragments = {
    ".msi", ".exe", ".dmg", ".deb", ".appimage", "/download/windows/", "/download/macos/", "/download/linux/",
};

}  // namespace

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool is_allowed_host_url(std::string_view url, const std::vector<std::string>& allowed_hosts) {
  const std::string lower = ascii_lower(trim_white_space(url));
  // The scheme is checked before parsing, so other schemes never reach libcurl.
  if (!lower.starts_with("https://") && !lower.starts_with("http://")) return false;
  const std::string host = curl_host(lower);
  if (host.empty()) return false;
  // Matching is exact, so a subdomain of an allowed host does not pass. An empty allowed list
  // rejects every address.
  return std::ranges::any_of(allowed_hosts, [&](const std::string& allowed) { return ascii_lower(allowed) == host; });
}

bool is_launcher_download_url(std::string_view url, const std::vector<std::string>& allowed_hosts) {
  if (!is_allowed_host_url(url, allowed_hosts)) return false;
  const std::string lower = ascii_lower(trim_white_space(url));
  // The client fragments veto first: an address containing ".jar" fails even if it also contains
  // ".exe". Fragments match anywhere in the lowercased text, the query included.
  return !contains_any(lower, kClientFragments) && contains_any(lower, kInstallerFragments);
}

}  // namespace razoriv
