#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/download_cancel.hpp"
#include "app/download_pacing.hpp"
#include "net/download_buffer.hpp"
#include "net/download_ring.hpp"
#include "net/http_client.hpp"
#include "net/memory_headroom.hpp"

namespace razoriv {

struct DownloadRequest {
  std::string url;
  std::optional<std::uint64_t> expected_size;
  bool archive_check = false;  // the ZIP signature rule, for the client and the cache
  // What a body that fails the archive check is said not to be: the
  // client's archive by default, "cache.zip" for the game cache.
  std::string archive_name = "client JAR";
  // Readers see every byte of a body that is returned, exactly once and in
  // order, before it is returned (a body that starts over tells them so
  // first, see BodyReader); after a failure they may have seen any part of it.
  std::vector<BodyReader> readers;
  // The most bytes the body may take, announced or received; unset, what
  // the computer can hold when the response arrives less a margin for
  // everything else (download_ceiling). Beyond it the download fails
  // instead of running the system out of memory.
  std::optional<std::uint64_t> memory_ceiling;
  // Where what the computer can hold is read from, when no ceiling is given.
  KernelMemoryFiles memory_files;
  // The waits between tries and the stall window; the commands pass their
  // context's.
  DownloadPacing pacing;
  // The player's Cancel: once it says so, the download stops within a
  // second wherever it is (connecting, receiving, waiting between tries,
  // waiting for a slow reader) and fails with kDownloadCancelled; the
  // readers are stopped as after any other failure.
  CancelCheck cancel;
  // False: the body only passes through the readers, in a bounded ring
  // (DownloadRing) instead of memory for all of it, at the pace of the
  // slowest reader, and the returned body is empty. For a body that goes
  // to a file as it arrives, however large it is.
  bool keep_body = true;
  // For a body not kept, in place of the memory ceiling: the most bytes it
  // may take, announced or received, which is the room on the disk that
  // will hold it. Beyond it the download fails as a full disk does:
  // "Failed to save {stored_as}: No space left on device (os error 28)".
  // Unset: no limit but the readers' own.
  std::optional<std::uint64_t> store_ceiling;
  // What that failure names: the client's archive is "file", the game
  // cache's "cache.zip".
  std::string stored_as = "file";
};

// How many answers "503 Service Unavailable" with a Retry-After within the
// longest wait one download waits out before the next one ends it.
inline constexpr int kMostUnavailableWaits = 4;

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

// Fetches one address into memory, or through its readers only (keep_body).
//
// Every try is one request with the client's whole time-out. A try whose
// body breaks off after some of it came (the connection is reset or closes
// early, the time-out ends it, or it stays silent for the pacing's stall
// window) is followed, after a wait (RetryWaits), by a request for the rest:
// "Range: bytes={held}-" with "If-Range:" naming the strong ETag, else the
// Last-Modified date, of the answer the held bytes came from. An answer
// with neither is never continued, as nothing would show that the rest
// belongs to the same document. This goes on as long as each try takes the
// body further than any try before it; one that does not ends the download
// with its own failure: "Download failed: {error}" when no answer came,
// "Failed to read download stream: {error}" when its body broke off.
//
// A 206 answer carries the rest. A 200 answer to a request for the rest
// (the server ignores ranges, or the document changed and If-Range said so)
// is the whole body again: the held bytes are dropped, the readers start
// over from the first byte, and the download goes on with that answer, so
// the readers and the returned body see one whole body exactly once. A 503
// whose Retry-After is at most the longest wait is waited out and asked
// again, up to kMostUnavailableWaits times; any other status outside 2xx,
// on any try, ends the download with "Download failed: HTTP {status} from
// {address}".
//
// Progress follows the furthest byte any try reached, so a report never
// goes back; the first comes with the first 2xx answer, the final one when
// the body is whole.
[[nodiscard]] Result<DownloadedBody> download_with_progress(HttpClient& client, const DownloadRequest& request,
                                                            const ProgressCallback& on_progress);

// PK followed by 03|05 and 04|06.
bool has_zip_signature(std::span<const unsigned char> bytes);

}  // namespace razoriv
