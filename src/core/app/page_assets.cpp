/*
 * Serves the page's embedded files. A request path loses one trailing slash, is percent-decoded
 * and is tried against the asset table under four candidate names. The first match is
 * Brotli-decompressed and its content type is taken from the matched path's extension. HTML bodies
 * then get the policy placeholder replaced and the version marks filled in.
 */
#include "app/page_assets.hpp"

#include <brotli/decode.h>
#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <utility>

#include "base/text_replace.hpp"

namespace razoriv {
namespace {

std::string percent_decode(std::string_view text) {
  int length = 0;
  // A null easy handle is passed, and a null result returns the text undecoded; the out-length
  // keeps a decoded "%00" inside the string instead of cutting it off there.
  char* decoded = curl_easy_unescape(nullptr, text.data(), static_cast<int>(text.size()), &length);
  if (!decoded) return std::string(text);
  std::string out(decoded, static_cast<std::size_t>(length));
  curl_free(decoded);
  return out;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The first suffix that matches wins, and a path with an unlisted extension or none at all falls
// back to application/octet-stream.
std::string content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> types{{
      {".html", "text/html"},
      {".css", "text/css"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".json", "application/json"},
      {".png", "image/png"},
      {".gif", "image/gif"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".webp", "image/webp"},
      // The bundled fonts' licences.
      {".txt", "text/plain"},
  }};
  for (const auto& [extension, type] : types) {
    if (ends_with(path, extension)) return std::string(type);
  }
  return "application/octet-stream";
}

const PageAsset* find_asset(std::span<const PageAsset> table, std::string_view path) {
  // Built by insert, not "/" + text: GCC 12 warns (-Wrestrict) about its
  // own inlined copy in that concatenation.
  std::string key(path);
  // Table paths start with "/", so "index.html" is looked up as "/index.html"; a key that already
  // starts with "/" is left as it is.
  if (!key.starts_with('/')) key.insert(key.begin(), '/');
  auto it = std::ranges::find(table, std::string_view(key), &PageAsset::path);
  return it == table.end() ? nullptr : &*it;
}

// Every marked version text gets `version`; text outside the marks is kept.
void fill_version(std::string& html, std::string_view version) {
  // The search resumes past the inserted version and the end mark, so a version that contains a
  // mark is never scanned again. For example, with "2.0" the 23-byte start mark is followed by
  // text replaced up to the end mark, and the next search starts 3 + 24 bytes after the text. A
  // start mark without an end mark stops the loop and leaves the rest unchanged.
  for (std::size_t from = 0;;) {
    const std::size_t start = html.find(kVersionMarkStart, from);
    if (start == std::string::npos) return;
    const std::size_t text = start + kVersionMarkStart.size();
    const std::size_t end = html.find(kVersionMarkEnd, text);
    if (end == std::string::npos) return;
    html.replace(text, end - text, version);
    from = text + version.size() + kVersionMarkEnd.size();
  }
}

}  // namespace

std::optional<std::string> brotli_decompress(std::span<const unsigned char> compressed) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::string out;
  std::size_t available_in = compressed.size();
  const uint8_t* next_in = compressed.data();
  BrotliDecoderResult result;
  // All input is handed over at once, so the loop repeats only while the decoder needs more output
  // room. A result of needing more input means truncated data and, like an error, yields nothing.
  do {
    uint8_t buffer[65536];
    std::size_t available_out = sizeof buffer;
    uint8_t* next_out = buffer;
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    // The bytes produced in this pass are the buffer size minus the room that is left.
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
  } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

std::optional<ServedAsset> serve_page_asset(std::span<const PageAsset> table, std::string_view request_path,
                                            std::string_view policy, std::string_view launcher_version) {
  std::string_view trimmed = request_path;
  if (trimmed.ends_with('/')) trimmed.remove_suffix(1);
  std::string path = percent_decode(trimmed);
  // "/" is trimmed to empty and served as index.html.
  if (path.empty()) path = "index.html";

  const PageAsset* asset = nullptr;
  std::string resolved;
  // For "/guide" the candidates are "/guide", "/guide.html", "/guide/index.html", then
  // "/index.html". A route with no file of its own therefore gets the page, and nothing is
  // returned only when the table has no index.html.
  for (std::string candidate : {path, path + ".html", path + "/index.html", std::string("index.html")}) {
    if ((asset = find_asset(table, candidate))) {
      resolved = std::string(asset->path);
      break;
    }
  }
  if (!asset) return std::nullopt;

  auto body = brotli_decompress(asset->brotli);
  if (!body) return std::nullopt;

  // The type follows the resolved path, so "/guide" served from "/index.html" is text/html.
  ServedAsset served{.resolved_path = resolved, .content_type = content_type_for(resolved), .body = std::move(*body)};
  if (ends_with(resolved, ".html")) {
    served.is_html = true;
    replace_all(served.body, kPolicyPlaceholder, policy);
    fill_version(served.body, launcher_version);
  }
  return served;
}

}  // namespace razoriv
