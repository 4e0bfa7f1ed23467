#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/context.hpp"
#include "net/http_client.hpp"

namespace razoriv {

// The whole body of a download, held in memory until the caller writes it.
class DownloadedBody {
 public:
  DownloadedBody() = default;
  DownloadedBody(DownloadedBody&&) noexcept;
  DownloadedBody& operator=(DownloadedBody&&) noexcept;
  ~DownloadedBody();

  const unsigned char* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::span<const unsigned char> bytes() const { return {data_, size_}; }

 private:
  friend class DownloadBuffer;
  unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Reads the body while it arrives, on a thread of its own: called with each
// run of bytes newly in the buffer, in order and without gaps, straight from
// the buffer the body is returned in. A false stops its feed; the download
// goes on without it.
using BodyReader = std::function<bool(std::span<const unsigned char>)>;

struct DownloadRequest {
  std::string url;
  std::string label;
  std::optional<std::uint64_t> expected_size;
  bool archive_check = false;  // the ZIP signature rule, for the client and the cache
  // Readers see every byte of a body that is returned, before it is
  // returned; after a failure they may have seen any part of it.
  std::vector<BodyReader> readers;
  // The most bytes the body may take, announced or received; unset, what
  // the computer can hold when the response arrives. Beyond it the download
  // fails instead of running the system out of memory.
  std::optional<std::uint64_t> memory_ceiling;
};

// Fetches one address into memory, emitting "download-progress" through
// context.emit for every chunk.
[[nodiscard]] Result<DownloadedBody> download_with_progress(HttpClient& client, const DownloadRequest& request,
                                                          Context& context);

// PK followed by 03|05 and 04|06.
bool has_zip_signature(std::span<const unsigned char> bytes);

// The numbers of one "download-progress" event, for `received` of `total`
// bytes after `elapsed_seconds` (raised to 0.001 when smaller).
struct DownloadProgress {
  std::uint64_t percentage = 0;
  double speed = 0;  // KiB/s with one decimal
  std::uint64_t eta = 0;
};
DownloadProgress progress_report(std::uint64_t received, std::uint64_t total, double elapsed_seconds);

// The event payload: percentage, speed, eta, label, in that order.
ordered_json progress_payload(const DownloadProgress& progress, const std::string& label);

}  // namespace razoriv
