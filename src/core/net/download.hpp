#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "net/download_buffer.hpp"
#include "net/http_client.hpp"

namespace razoriv {

struct DownloadRequest {
  std::string url;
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

// How far a download is, for `received` of `total` bytes (0: not known)
// after `elapsed_seconds` (raised to 0.001 when smaller).
struct DownloadProgress {
  std::uint64_t percentage = 0;
  double speed = 0;  // KiB/s with one decimal
  std::uint64_t eta = 0;  // seconds left
  std::uint64_t received = 0;
  std::uint64_t total = 0;
};
DownloadProgress progress_report(std::uint64_t received, std::uint64_t total, double elapsed_seconds);

// Told how a download goes: once when the body starts, once per chunk the
// network delivers, once more when the body is complete. Called on the
// download's thread; what it throws is dropped.
using ProgressCallback = std::function<void(const DownloadProgress&)>;

// Fetches one address into memory.
[[nodiscard]] Result<DownloadedBody> download_with_progress(HttpClient& client, const DownloadRequest& request,
                                                            const ProgressCallback& on_progress);

// PK followed by 03|05 and 04|06.
bool has_zip_signature(std::span<const unsigned char> bytes);

}  // namespace razoriv
