#include "net/download.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "base/file_io.hpp"
#include "base/utf8_text.hpp"
#include "net/http_transfer.hpp"
#include "net/memory_headroom.hpp"
#include "net/retry_waits.hpp"

namespace razoriv {
namespace {

// How much one receive may bring: the kernel fills the buffer in larger
// copies than with libcurl's 16 KiB default. libcurl still hands a receive
// to the write callback in pieces of at most 16 KiB, whatever this size;
// the pieces of one receive lie back to back in its buffer, and make one
// chunk (see ChunkEnds).
constexpr long kReceiveBufferSize = 512L << 10;

// "(binary)" only stands for an empty body: a body that starts with a line
// feed has an empty first line, and that is its excerpt.
std::string body_excerpt(std::span<const unsigned char> body) {
  const auto head = body.first(std::min<std::size_t>(body.size(), 120));
  std::string text = utf8_lossy(std::string_view(reinterpret_cast<const char*>(head.data()), head.size()));
  if (text.empty()) return "(binary)";
  if (auto lf = text.find('\n'); lf != std::string::npos) {
    text.resize(lf);
    if (!text.empty() && text.back() == '\r') text.pop_back();
  }
  return text;
}

// Tells where the chunks the network delivered end, from the pieces the
// write callback gets: a piece that does not start where the one before it
// ended starts a new receive, and libcurl reports progress once a round of
// receives is handed over. One report per chunk then, not per piece.
class ChunkEnds {
 public:
  // A piece of `size` bytes at `data`; true when a chunk ended before it.
  bool piece(const char* data, std::size_t size) {
    const bool ended = open_ && data != end_;
    open_ = true;
    end_ = data + size;
    return ended;
  }

  // libcurl reports progress, or the transfer is over; true when a chunk
  // ended since the last piece.
  bool round_over() { return std::exchange(open_, false); }

 private:
  bool open_ = false;
  const char* end_ = nullptr;
};

// What a request for the rest names in If-Range: the strong ETag, else the
// Last-Modified date; empty when the answer gave neither, and then the rest
// is never asked for. A weak ETag says nothing about the bytes.
std::string range_validator(const ResponseHead& head) {
  if (!head.etag.empty() && !head.etag.starts_with("W/")) return head.etag;
  return head.last_modified;
}

// How much of a body's start is kept when the body is not: what the
// archive check and the excerpt of an error page look at.
constexpr std::size_t kHeadBytes = 120;

// How long the download waits at a time for a slow reader to make room,
// between looks at the player's Cancel.
constexpr std::chrono::milliseconds kRoomWait{100};

// A body not kept that cannot fit where it goes.
std::string no_room_to_store(const DownloadRequest& request) {
  return "Failed to save " + request.stored_as + ": " + os_error_text(ENOSPC);
}

// "30 seconds", "0.2 seconds".
std::string seconds_text(std::chrono::milliseconds span) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(span.count()) / 1000.0);
  return std::string(text) + " seconds";
}

// One download from its first request to the whole body or a failure,
// over as many tries as it takes (see download_with_progress).
class Download {
 public:
  Download(HttpClient& client, const DownloadRequest& request, const ProgressCallback& on_progress)
      : client_(client), request_(request), on_progress_(on_progress), feed_(request.readers), waits_(request.pacing) {}

  Result<DownloadedBody> run();

 private:
  using Clock = std::chrono::steady_clock;

  struct Try {
    enum class End {
      whole,        // the body is complete
      broke,        // the body broke off; `message` if the download ends here
      short_range,  // a range answer ended cleanly before the body's end
      unavailable,  // 503 with a Retry-After to wait out
      failed,       // the download ends with `message`
    } end = End::whole;
    std::string message;
    std::chrono::seconds retry_after{0};
  };

  Try attempt();
  // The first 2xx answer: the buffer, the readers and the first report.
  std::optional<std::string> begin(const ResponseHead& head);
  // A 2xx other than the rest asked for: the body starts over.
  std::optional<std::string> start_over(const ResponseHead& head);
  // Hands a piece to the ring, waiting for room as long as it takes; the
  // failure that ends the download, if any.
  std::optional<std::string> pass_through(std::span<const char> piece);
  std::span<const unsigned char> head() const {
    return {reinterpret_cast<const unsigned char*>(head_.data()), head_.size()};
  }
  void report(std::uint64_t done, std::uint64_t of);

  HttpClient& client_;
  const DownloadRequest& request_;
  const ProgressCallback& on_progress_;
  DownloadBuffer buffer_;
  ReaderFeed feed_;  // ends before the buffer goes
  // For a body not kept, in place of the buffer and the feed.
  std::unique_ptr<DownloadRing> ring_;
  std::uint64_t store_limit_ = std::numeric_limits<std::uint64_t>::max();
  std::string head_;  // the body's first kHeadBytes, when it is not kept
  RetryWaits waits_;
  Clock::time_point start_;
  bool started_ = false;       // a 2xx answer came: the buffer is reserved, the readers follow it
  std::uint64_t total_ = 0;    // what the progress reports count towards; 0: not known
  bool announced_ = false;     // total_ is the server's word, not the caller's guess
  std::uint64_t held_ = 0;     // bytes of the body in the buffer, from its first
  std::uint64_t reached_ = 0;  // the most held_ has been, over all tries
  std::string validator_;      // for If-Range; empty: the rest cannot be asked for
  std::string broke_;          // what the last try that broke off ended with
  int unavailable_waits_ = 0;
  ChunkEnds chunks_;
};

void Download::report(std::uint64_t done, std::uint64_t of) {
  const double elapsed = std::chrono::duration<double>(Clock::now() - start_).count();
  try {
    on_progress_(progress_report(done, of, elapsed));
  } catch (...) {
    // Whoever follows the progress missing a step must not cost the download.
  }
}

std::optional<std::string> Download::begin(const ResponseHead& head) {
  total_ = head.content_length ? *head.content_length : request_.expected_size.value_or(0);
  announced_ = head.content_length.has_value();
  start_ = Clock::now();
  if (!request_.keep_body) {
    store_limit_ = request_.store_ceiling.value_or(store_limit_);
    if (total_ > store_limit_) return no_room_to_store(request_);
    ring_ = std::make_unique<DownloadRing>(request_.readers);
    if (auto started = ring_->start(); !started) return "Download failed: " + started.error();
    started_ = true;
    validator_ = range_validator(head);
    report(0, total_);
    return std::nullopt;
  }
  const std::uint64_t ceiling =
      request_.memory_ceiling ? *request_.memory_ceiling : download_ceiling(memory_headroom(request_.memory_files));
  if (auto reserved = buffer_.reserve(total_, ceiling); !reserved) {
    return "Download failed: cannot reserve memory for the " + std::to_string(total_) + " bytes announced by " +
           request_.url + ": " + reserved.error();
  }
  started_ = true;
  validator_ = range_validator(head);
  feed_.start(buffer_.base());
  report(0, total_);
  return std::nullopt;
}

std::optional<std::string> Download::start_over(const ResponseHead& head) {
  // Readers that cannot start over leave the download where the last try
  // left it.
  if (ring_ ? !ring_->can_start_over() : !feed_.can_start_over()) return broke_;
  const std::uint64_t total = head.content_length ? *head.content_length : request_.expected_size.value_or(0);
  if (ring_) {
    if (total > store_limit_) return no_room_to_store(request_);
  } else if (total > buffer_.limit()) {
    return "Download failed: cannot reserve memory for the " + std::to_string(total) + " bytes announced by " +
           request_.url + ": " + std::to_string(buffer_.limit()) + " bytes of memory are available";
  }
  total_ = total;
  announced_ = head.content_length.has_value();
  validator_ = range_validator(head);
  held_ = 0;
  if (ring_) {
    head_.clear();
    ring_->start_over();
  } else {
    buffer_.rewind();
    feed_.start_over();
  }
  return std::nullopt;
}

std::optional<std::string> Download::pass_through(std::span<const char> piece) {
  if (piece.size() > store_limit_ - held_) return no_room_to_store(request_);
  if (head_.size() < kHeadBytes) head_.append(piece.data(), std::min(piece.size(), kHeadBytes - head_.size()));
  for (;;) {
    piece = piece.subspan(ring_->put(piece, kRoomWait));
    if (piece.empty()) return std::nullopt;
    if (request_.cancel.cancelled()) return kDownloadCancelled;
  }
}

Download::Try Download::attempt() {
  const std::uint64_t from = held_;  // 0, or the rest is asked for
  const auto stall = request_.pacing.stall;
  Try result;
  std::optional<std::string> failure;  // ends the download
  std::optional<std::string> broke;    // this try's own reason to stop
  std::optional<std::chrono::seconds> unavailable;
  std::optional<std::uint64_t> range_end;  // a range answer's complete length
  bool answered = false;                   // a 2xx head came in this try
  std::uint64_t seen = held_;              // held_ when the body last moved
  Clock::time_point moved;

  auto round_over = [&] {
    if (chunks_.round_over()) report(reached_, total_);
  };
  TransferHandlers handlers{
      .on_head =
          [&](const ResponseHead& head) {
            if (request_.cancel.cancelled()) {
              failure = kDownloadCancelled;
              return false;
            }
            if (head.status == 503 && head.retry_after && *head.retry_after <= request_.pacing.longest_wait &&
                unavailable_waits_ < kMostUnavailableWaits) {
              unavailable = *head.retry_after;
              return false;
            }
            if (head.status < 200 || head.status > 299) {
              failure = "Download failed: HTTP " + status_text(head.status) + " from " + request_.url;
              return false;
            }
            if (!started_) {
              failure = begin(head);
            } else if (from > 0 && head.status == 206) {
              const auto& range = head.content_range;
              const bool fits =
                  range && range->first == from && (!range->complete || !announced_ || *range->complete == total_);
              if (!fits) {
                broke =
                    "the answer to the request for the bytes from " + std::to_string(from) + " on did not carry them";
                return false;
              }
              if (range->complete) {
                total_ = *range->complete;
                announced_ = true;
                range_end = range->complete;
              }
            } else {
              failure = start_over(head);
            }
            if (failure) return false;
            answered = true;
            moved = Clock::now();
            return true;
          },
      .on_data =
          [&](std::span<const char> piece) {
            if (request_.cancel.cancelled()) {
              failure = kDownloadCancelled;
              return false;
            }
            if (ring_) {
              if ((failure = pass_through(piece))) return false;
            } else if (auto appended = buffer_.append(piece); !appended) {
              failure = "Failed to read download stream: " + appended.error();
              return false;
            }
            if (chunks_.piece(piece.data(), piece.size())) report(reached_, total_);
            held_ += piece.size();
            reached_ = std::max(reached_, held_);
            if (!ring_) feed_.advance(held_);
            return true;
          },
      .on_progress =
          [&] {
            // libcurl asks at least once a second, even while it connects
            // or the line is silent: the player's Cancel is heard here.
            if (request_.cancel.cancelled()) {
              failure = kDownloadCancelled;
              return false;
            }
            round_over();
            if (!answered) return true;
            const auto now = Clock::now();
            if (held_ != seen) {
              seen = held_;
              moved = now;
            } else if (now - moved >= stall) {
              broke = "no data received for " + seconds_text(stall);
              return false;
            }
            return true;
          },
      .receive_buffer_bytes = kReceiveBufferSize,
  };
  if (from > 0) {
    handlers.headers = {"Range: bytes=" + std::to_string(from) + "-", "If-Range: " + validator_};
  }
  const TransferOutcome outcome = run_transfer(client_, request_.url, handlers);
  // The last chunk's report, if libcurl did not report progress after it.
  if (!failure) round_over();

  if (failure) return {.end = Try::End::failed, .message = std::move(*failure)};
  if (unavailable) return {.end = Try::End::unavailable, .retry_after = *unavailable};
  if (broke) return {.end = Try::End::broke, .message = "Failed to read download stream: " + *broke};
  if (!outcome.head_seen)
    return {.end = Try::End::broke, .message = "Download failed: " + outcome.error.value_or("no response")};
  if (outcome.error) return {.end = Try::End::broke, .message = "Failed to read download stream: " + *outcome.error};
  if (range_end && held_ < *range_end) {
    return {.end = Try::End::short_range,
            .message = "Failed to read download stream: the answer ended " + std::to_string(*range_end - held_) +
                       " bytes before the end of the body"};
  }
  return result;
}

Result<DownloadedBody> Download::run() {
  for (;;) {
    if (request_.cancel.cancelled()) return fail(kDownloadCancelled);
    const std::uint64_t reached_before = reached_;
    const auto tried_at = Clock::now();
    Try tried = attempt();
    switch (tried.end) {
      case Try::End::whole: break;
      case Try::End::failed: return fail(tried.message);
      case Try::End::unavailable:
        ++unavailable_waits_;
        if (request_.cancel.sleep(tried.retry_after)) return fail(kDownloadCancelled);
        continue;
      case Try::End::broke:
      case Try::End::short_range:
        // Only a try that took the body further earns another, and only
        // where the rest can be asked for.
        if (reached_ <= reached_before || validator_.empty() || held_ == 0) return fail(tried.message);
        broke_ = std::move(tried.message);
        // A range answer that ended cleanly was no fault of the line.
        if (tried.end == Try::End::broke && request_.cancel.sleep(waits_.after(Clock::now() - tried_at))) {
          return fail(kDownloadCancelled);
        }
        continue;
    }
    break;
  }

  if (ring_) {
    const std::uint64_t final_size = std::max(total_, held_);
    report(final_size, final_size);
    if (request_.archive_check && !has_zip_signature(head())) {
      ring_->end(false);
      return fail("Download from " + request_.url + " is not a valid " + request_.archive_name + " (got " +
                  std::to_string(held_) + " bytes). Server may have returned an error page: " + body_excerpt(head()));
    }
    ring_->end(true);
    return DownloadedBody{};
  }

  DownloadedBody body = buffer_.finish();
  const std::uint64_t final_size = std::max(total_, held_);
  report(final_size, final_size);

  // The body's mapping goes when it does: the readers must be done first.
  if (request_.archive_check && !has_zip_signature(body.bytes())) {
    feed_.end(false);
    return fail("Download from " + request_.url + " is not a valid " + request_.archive_name + " (got " +
                std::to_string(held_) +
                " bytes). Server may have returned an error page: " + body_excerpt(body.bytes()));
  }
  feed_.end(true, body.size());
  return body;
}

}  // namespace

bool has_zip_signature(std::span<const unsigned char> bytes) {
  return bytes.size() >= 4 && bytes[0] == 0x50 && bytes[1] == 0x4B && (bytes[2] == 0x03 || bytes[2] == 0x05) &&
         (bytes[3] == 0x04 || bytes[3] == 0x06);
}

DownloadProgress progress_report(std::uint64_t received, std::uint64_t total, double elapsed_seconds) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  const double elapsed = std::max(elapsed_seconds, 0.001);
  DownloadProgress p;
  if (total > 0) {
    const std::uint64_t scaled = received > kMax / 100 ? kMax : received * 100;
    p.percentage = std::min<std::uint64_t>(scaled / total, 100);
  }
  const double rate = (static_cast<double>(received) / 1024.0) / elapsed;
  if (total > received && rate > 0) {
    const double eta = std::ceil((static_cast<double>(total - received) / 1024.0) / rate);
    p.eta = static_cast<std::uint64_t>(std::clamp(eta, 0.0, 4294967295.0));
  }
  p.speed = std::round(rate * 10.0) / 10.0;
  p.received = received;
  p.total = total;
  return p;
}

Result<DownloadedBody> download_with_progress(HttpClient& client, const DownloadRequest& request,
                                              const ProgressCallback& on_progress) {
  return Download(client, request, on_progress).run();
}

}  // namespace razoriv
