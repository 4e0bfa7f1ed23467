/*
 * Normalises addresses through libcurl's URL parser: spaces are encoded beforehand, libcurl
 * percent-encodes the rest as it reads the text, and one part of the parsed handle is read back as
 * an owned string. A failed parse gives an empty handle, which part turns into nullopt.
 */
#include "base/web_address.hpp"

#include <curl/curl.h>

#include "base/unique_handle.hpp"

namespace razoriv {
namespace {

using ParsedAddress = UniqueHandle<CURLU, curl_url_cleanup>;

ParsedAddress parse(std::string_view url) {
  // libcurl's own space handling writes "+" in a query, where browsers
  // write %20; encoding spaces first gives %20 everywhere.
  std::string text;
  text.reserve(url.size());
  for (char c : url) {
    if (c == ' ') {
      text += "%20";
    } else {
      text.push_back(c);
    }
  }
  ParsedAddress handle(curl_url());
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_URLENCODE) != CURLUE_OK) return {};
  return handle;
}

std::optional<std::string> part(const ParsedAddress& address, CURLUPart which) {
  char* raw = nullptr;
  if (!address || curl_url_get(address.get(), which, &raw, 0) != CURLUE_OK || raw == nullptr) return std::nullopt;
  // curl_free releases libcurl's string once it has been copied into the result.
  const UniqueHandle<char, curl_free> owned(raw);
  return std::string(owned.get());
}

}  // namespace

std::optional<std::string> request_address(std::string_view url) { return part(parse(url), CURLUPART_URL); }

std::string request_host(std::string_view url) { return part(parse(url), CURLUPART_HOST).value_or(""); }

}  // namespace razoriv
