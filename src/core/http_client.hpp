#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "result.hpp"

namespace razoriv {

struct HttpResponse {
  long status = 0;
  std::string content_type;  // the Content-Type header, empty when absent
  std::string body;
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
  Result<HttpResponse> get(const std::string& url);

  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// "Failed to create HTTP client: {error}" on failure.
Result<HttpClient> make_http_client(std::uint64_t timeout_seconds);

}  // namespace razoriv
