#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace razoriv {

// The most a text or JSON body (configuration, manifests, news, version
// texts) may hold. Real ones are a few KiB; a larger one, announced or not,
// or one that never ends, is cut off here and fails as a body that could not
// be read, instead of growing until the system ends the process. Downloads
// go through their own engine and are not bound by it.
inline constexpr std::uint64_t kMaxTextBodyBytes = std::uint64_t{8} << 20;

struct HttpResponse {
  long status = 0;
  std::string content_type;  // the Content-Type header, empty when absent
  std::string body;
  // Set by HttpClient::fetch when the head arrived but the body broke off
  // (connection lost, total time-out) or outgrew kMaxTextBodyBytes; `body`
  // then holds what came before.
  std::optional<std::string> read_error;
};

struct TransferHandlers;
struct TransferOutcome;

// What to do with the body once the final status is known.
enum class BodyPolicy {
  always,        // read it whatever the status
  only_success,  // read it only for 200..299; otherwise stop and leave it empty
};

// One command's HTTP client: the launcher's User-Agent and a total time-out
// per request that covers the body too. Not shared between commands.
class HttpClient {
 public:
  struct Impl;
  explicit HttpClient(std::unique_ptr<Impl> impl);
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  // GET with the whole body read, whatever the status. Fails with the HTTP
  // library's description when no response arrives or the body breaks off.
  [[nodiscard]] Result<HttpResponse> get(const std::string& url);

  // GET that keeps "no response" and "the body broke off" apart, for the
  // commands whose messages differ between the two: fails only when no
  // response arrived; a broken body is reported in `read_error`.
  [[nodiscard]] Result<HttpResponse> fetch(const std::string& url, BodyPolicy policy = BodyPolicy::always);

  // From now on every redirect target must pass `allowed` before anything
  // is sent to it: the client then follows redirects itself, hop by hop, and
  // a refused hop fails the request without a connection to its host.
  void restrict_redirects(std::function<bool(const std::string& url)> allowed);

  // The target of the hop that restrict_redirects' check refused during the
  // last request, if any.
  const std::optional<std::string>& refused_redirect() const;

 private:
  friend TransferOutcome run_transfer(HttpClient& client, const std::string& url, TransferHandlers& handlers);
  std::unique_ptr<Impl> impl_;
};

// "Failed to create HTTP client: {error}" on failure.
[[nodiscard]] Result<HttpClient> make_http_client(std::uint64_t timeout_seconds);
[[nodiscard]] Result<HttpClient> make_http_client(std::chrono::milliseconds timeout);

// "{code} {reason}", e.g. "404 Not Found"; "<unknown status code>" stands in
// for the reason of a code that has no registered one.
std::string status_text(long status);

// How a body that arrived but could not be decoded is described, with the
// reader's own message inside: "error decoding response body: {message}".
std::string body_decoding_error(std::string_view reader_message);

}  // namespace razoriv
