#include "net/download.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "base/utf8_text.hpp"
#include "net/http_transfer.hpp"
#include "net/memory_headroom.hpp"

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
  using Clock = std::chrono::steady_clock;
  DownloadBuffer buffer;
  ReaderFeed feed(request.readers);  // ends before the buffer goes
  std::optional<std::string> failure;
  std::uint64_t total = 0;
  std::uint64_t received = 0;
  ChunkEnds chunks;
  Clock::time_point start;

  auto report = [&](std::uint64_t done, std::uint64_t of) {
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    try {
      on_progress(progress_report(done, of, elapsed));
    } catch (...) {
      // Whoever follows the progress missing a step must not cost the download.
    }
  };

  auto round_over = [&] {
    if (chunks.round_over()) report(received, total);
  };
  TransferHandlers handlers{
      .on_head =
          [&](const ResponseHead& head) {
            if (head.status < 200 || head.status > 299) {
              failure = "Download failed: HTTP " + status_text(head.status) + " from " + request.url;
              return false;
            }
            total = head.content_length ? *head.content_length : request.expected_size.value_or(0);
            start = Clock::now();
            const std::uint64_t ceiling = request.memory_ceiling ? *request.memory_ceiling : memory_headroom();
            if (auto reserved = buffer.reserve(total, ceiling); !reserved) {
              failure = "Download failed: cannot reserve memory for the " + std::to_string(total) +
                        " bytes announced by " + request.url + ": " + reserved.error();
              return false;
            }
            feed.start(buffer.base());
            report(0, total);
            return true;
          },
      .on_data =
          [&](std::span<const char> piece) {
            if (auto appended = buffer.append(piece); !appended) {
              failure = "Failed to read download stream: " + appended.error();
              return false;
            }
            if (chunks.piece(piece.data(), piece.size())) report(received, total);
            received += piece.size();
            feed.advance(received);
            return true;
          },
      .on_progress = round_over,
      .receive_buffer_bytes = kReceiveBufferSize,
  };
  TransferOutcome outcome = run_transfer(client, request.url, handlers);
  // The last chunk's report, if libcurl did not report progress after it.
  if (!failure) round_over();

  if (failure) return fail(*failure);
  if (!outcome.head_seen) return fail("Download failed: " + outcome.error.value_or("no response"));
  if (outcome.error) return fail("Failed to read download stream: " + *outcome.error);

  DownloadedBody body = buffer.finish();
  const std::uint64_t final_size = std::max(total, received);
  report(final_size, final_size);

  // The body's mapping goes when it does: the readers must be done first.
  if (request.archive_check && !has_zip_signature(body.bytes())) {
    feed.end(false);
    return fail("Download from " + request.url + " is not a valid client JAR (got " + std::to_string(received) +
                " bytes). Server may have returned an error page: " + body_excerpt(body.bytes()));
  }
  feed.end(true, body.size());
  return body;
}

}  // namespace razoriv
