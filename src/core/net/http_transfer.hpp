#pragma once

// The streaming layer under HttpClient, shared with the download engine:
// one GET whose final response head and body chunks are handed to the
// caller as they arrive.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "net/http_client.hpp"

namespace razoriv {

// "Content-Range: bytes {first}-{last}/{complete}", the part of a body a
// 206 answer carries; `complete` unset for "*".
struct ContentRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::optional<std::uint64_t> complete;
};

// The head of the response that is answered for good (not an interim 1xx,
// not a redirect that is being followed).
struct ResponseHead {
  long status = 0;
  std::optional<std::uint64_t> content_length;
  std::string content_type;
  std::string etag;           // as sent, quotes and any W/ included; empty when absent
  std::string last_modified;  // as sent; empty when absent
  std::optional<ContentRange> content_range;  // unset when absent or not of the form above
  // Retry-After as a wait from now, in seconds or as a date; unset when
  // absent or unreadable.
  std::optional<std::chrono::seconds> retry_after;
};

struct TransferHandlers {
  // Called once, before any body byte; false stops the transfer without
  // reading the body.
  std::function<bool(const ResponseHead&)> on_head;
  // Called per chunk as the network delivers it; false stops the transfer.
  std::function<bool(std::span<const char>)> on_data;
  // Called whenever the HTTP library reports progress: after each round of
  // receives handed to on_data, and now and then while it waits (at least
  // once a second); false stops the transfer. Unset, it reports none.
  std::function<bool()> on_progress;
  // Request headers of this transfer only, each "Name: value".
  std::vector<std::string> headers;
  // How much one receive may bring in this transfer; 0 leaves the HTTP
  // library's default. The client's later requests have the default again.
  long receive_buffer_bytes = 0;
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
TransferOutcome run_transfer(HttpClient& client, const std::string& url, TransferHandlers& handlers);

}  // namespace razoriv
