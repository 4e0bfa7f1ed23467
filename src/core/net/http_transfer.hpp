#pragma once

// The streaming layer under HttpClient, shared with the download engine:
// one GET whose final response head and body chunks are handed to the
// caller as they arrive.

#include <curl/curl.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "net/http_client.hpp"

namespace razoriv {

struct HttpClient::Impl {
  CURL* curl = nullptr;
  char error_buffer[CURL_ERROR_SIZE] = {};
  long timeout_ms = 0;  // for one request, all its redirects included
  // Set by HttpClient::restrict_redirects; empty means libcurl follows
  // redirects itself.
  std::function<bool(const std::string&)> redirect_allowed;
  std::optional<std::string> refused_redirect;
  ~Impl();
};

// The head of the response that is answered for good (not an interim 1xx,
// not a redirect that is being followed).
struct ResponseHead {
  long status = 0;
  std::optional<std::uint64_t> content_length;
  std::string content_type;
};

struct TransferHandlers {
  // Called once, before any body byte; false stops the transfer without
  // reading the body.
  std::function<bool(const ResponseHead&)> on_head;
  // Called per chunk as the network delivers it; false stops the transfer.
  std::function<bool(std::span<const char>)> on_data;
};

struct TransferOutcome {
  bool head_seen = false;
  bool stopped = false;  // a handler said stop
  std::optional<std::string> error;  // the library's description, when not stopped by a handler
};

// Redirects are followed, at most this many in a row.
inline constexpr long kMaxRedirects = 10;

// One GET. Without a redirect check libcurl follows redirects; with one,
// each hop's target is put to the check before it is requested.
TransferOutcome run_transfer(HttpClient::Impl& client, const std::string& url, TransferHandlers& handlers);

}  // namespace razoriv
