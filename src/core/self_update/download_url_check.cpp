/*
 * Checks addresses against the allowed hosts by the lowercased host request_host reads; the
 * installer check then matches fixed fragments as plain substrings anywhere in the lowercased
 * address.
 */
#include "self_update/download_url_check.hpp"

#include <algorithm>
#include <array>
#include <span>

#include "base/text_trim.hpp"
#include "base/web_address.hpp"

namespace razoriv {
namespace {

bool contains_any(std::string_view text, std::span<const std::string_view> fragments) {
  return std::ranges::any_of(fragments, [&](std::string_view f) { return text.find(f) != std::string_view::npos; });
}

// Client archives are published on the same hosts; they must never be run
// as an installer.
constexpr std::array<std::string_view, 5> kClientFragments = {
    ".jar", "client_standalone", "client_companion", "/download/standalone/", "/download/companion/",
};
// One of these fragments marks an installer, but any client fragment still refuses it, so
// ".../download/linux/client_standalone.jar" fails.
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
  // Only the two web schemes pass; file: or ftp: addresses fail before any host is read.
  if (!lower.starts_with("https://") && !lower.starts_with("http://")) return false;
  const std::string host = ascii_lower(request_host(lower));
  // An address with no readable host matches nothing, not even an empty entry in the list.
  if (host.empty()) return false;
  return std::ranges::any_of(allowed_hosts, [&](const std::string& allowed) { return ascii_lower(allowed) == host; });
}

bool is_launcher_download_url(std::string_view url, const std::vector<std::string>& allowed_hosts) {
  if (!is_allowed_host_url(url, allowed_hosts)) return false;
  const std::string lower = ascii_lower(trim_white_space(url));
  return !contains_any(lower, kClientFragments) && contains_any(lower, kInstallerFragments);
}

}  // namespace razoriv
