#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace razoriv {

// One file of the built page, Brotli-compressed at build time.
struct PageAsset {
  std::string_view path;  // "/index.html", "/assets/index-1a2b3c.js", ...
  std::span<const unsigned char> brotli;
};

// Defined by the generated asset source that the launcher links.
std::span<const PageAsset> page_asset_table();
std::span<const unsigned char> window_icon_png();

// The literal the page's Content-Security-Policy meta element carries until
// it is served.
inline constexpr std::string_view kPolicyPlaceholder = "__CSP_POLICY__";

// The launcher's version in the page's own text sits between these marks;
// filled in when served, so the window never shows the version written into
// index.html for the browser preview, not even until the page has asked.
inline constexpr std::string_view kVersionMarkStart = "<!--launcher-version-->";
inline constexpr std::string_view kVersionMarkEnd = "<!--/launcher-version-->";

struct ServedAsset {
  std::string resolved_path;
  std::string content_type;
  std::string body;
  bool is_html = false;
};

// Resolves a request path of the page's origin with the fallbacks of a
// single-page app and returns the decompressed file, the policy and the
// launcher's version filled in for HTML. None when nothing matches.
std::optional<ServedAsset> serve_page_asset(std::span<const PageAsset> table, std::string_view request_path,
                                            std::string_view policy, std::string_view launcher_version);

std::optional<std::string> brotli_decompress(std::span<const unsigned char> compressed);

}  // namespace razoriv
