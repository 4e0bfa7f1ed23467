#include "download.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

#include "file_io.hpp"
#include "http_transfer.hpp"

namespace razoriv {
namespace {

// libcurl hands over at most this much per write callback. Its 16 KiB
// default means one event and one callback round per 16 KiB; bigger reads
// cut both and let the kernel fill the buffer in larger copies.
constexpr long kReceiveBufferSize = 512L << 10;
constexpr long kDefaultReceiveBufferSize = CURL_MAX_WRITE_SIZE;

std::uint64_t physical_memory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page = ::sysconf(_SC_PAGESIZE);
  return pages > 0 && page > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page)
                               : std::numeric_limits<std::uint64_t>::max();
}

// A lossy UTF-8 reading: each maximal invalid subsequence becomes one U+FFFD.
std::string utf8_lossy(std::span<const unsigned char> bytes) {
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const unsigned char b = bytes[i];
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
      length = 2;
    } else if (b == 0xE0) {
      length = 3, low = 0xA0;
    } else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) {
      length = 3;
    } else if (b == 0xED) {
      length = 3, high = 0x9F;
    } else if (b == 0xF0) {
      length = 4, low = 0x90;
    } else if (b >= 0xF1 && b <= 0xF3) {
      length = 4;
    } else if (b == 0xF4) {
      length = 4, high = 0x8F;
    }
    if (length == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    for (; j < i + length && j < bytes.size(); ++j) {
      const unsigned char lo = j == i + 1 ? low : 0x80;
      const unsigned char hi = j == i + 1 ? high : 0xBF;
      if (bytes[j] < lo || bytes[j] > hi) break;
    }
    if (j == i + length) {
      out.append(reinterpret_cast<const char*>(bytes.data() + i), length);
    } else {
      out += kReplacement;
    }
    i = j;
  }
  return out;
}

std::string body_excerpt(std::span<const unsigned char> body) {
  std::string text = utf8_lossy(body.first(std::min<std::size_t>(body.size(), 120)));
  if (auto lf = text.find('\n'); lf != std::string::npos) {
    text.resize(lf);
    if (!text.empty() && text.back() == '\r') text.pop_back();
  }
  return text.empty() ? "(binary)" : text;
}

}  // namespace

// The body under construction, kept in an anonymous in-memory file. Chunks
// are written into it the way a file download writes into the page cache:
// one copy, no zero-filling of fresh pages and no reallocation however far
// the body outruns the announced total. The finished body is mapped once,
// read-only, for the caller.
class DownloadBuffer {
 public:
  DownloadBuffer() = default;
  DownloadBuffer(const DownloadBuffer&) = delete;
  DownloadBuffer& operator=(const DownloadBuffer&) = delete;
  ~DownloadBuffer() {
    if (fd_ >= 0) ::close(fd_);
  }

  // Sets the memory aside for `bytes` up front, so a body that cannot be
  // held fails here, cleanly, instead of running the system out of memory.
  Result<> reserve(std::uint64_t bytes) {
    fd_ = ::memfd_create("razoriv-download", MFD_CLOEXEC);
    if (fd_ < 0) return fail(os_error_text(errno));
    if (bytes == 0) return {};
    if (bytes > physical_memory() || bytes > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
      return fail(os_error_text(ENOMEM));
    }
    if (::fallocate(fd_, 0, 0, static_cast<off_t>(bytes)) != 0) return fail(os_error_text(errno));
    reserved_ = bytes;
    return {};
  }

  // Fails with the system's text (out of memory, mostly).
  Result<> append(std::span<const char> chunk) {
    if (size_ + chunk.size() > physical_memory()) return fail(os_error_text(ENOMEM));
    while (!chunk.empty()) {
      const ssize_t n = ::pwrite(fd_, chunk.data(), chunk.size(), static_cast<off_t>(size_));
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(os_error_text(errno));
      }
      size_ += static_cast<std::uint64_t>(n);
      chunk = chunk.subspan(static_cast<std::size_t>(n));
    }
    return {};
  }

  // Maps the body for reading; the file itself is no longer needed after.
  Result<DownloadedBody> finish() {
    DownloadedBody body;
    // A total that was announced larger than the body gives the rest back.
    if (reserved_ > size_ && ::ftruncate(fd_, static_cast<off_t>(size_)) != 0) return fail(os_error_text(errno));
    if (size_ > 0) {
      void* p = ::mmap(nullptr, size_, PROT_READ, MAP_SHARED | MAP_POPULATE, fd_, 0);
      if (p == MAP_FAILED) return fail(os_error_text(errno));
      body.data_ = static_cast<unsigned char*>(p);
      body.size_ = size_;
      body.capacity_ = size_;
    }
    ::close(fd_);
    fd_ = -1;
    return body;
  }

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::uint64_t reserved_ = 0;
};

DownloadedBody::DownloadedBody(DownloadedBody&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

DownloadedBody& DownloadedBody::operator=(DownloadedBody&& other) noexcept {
  if (this != &other) {
    if (data_) ::munmap(data_, capacity_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

DownloadedBody::~DownloadedBody() {
  if (data_) ::munmap(data_, capacity_);
}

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
  return p;
}

ordered_json progress_payload(const DownloadProgress& progress, const std::string& label) {
  ordered_json payload = ordered_json::object();
  payload["percentage"] = progress.percentage;
  payload["speed"] = progress.speed;  // a double: written 12.0, never 12
  payload["eta"] = progress.eta;
  payload["label"] = label;
  return payload;
}

Result<DownloadedBody> download_with_progress(HttpClient& client, const DownloadRequest& request, Context& context) {
  using Clock = std::chrono::steady_clock;
  DownloadBuffer buffer;
  std::optional<std::string> failure;
  std::uint64_t total = 0;
  std::uint64_t received = 0;
  Clock::time_point start;

  auto report = [&](std::uint64_t done, std::uint64_t of) {
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    try {
      context.emit("download-progress", progress_payload(progress_report(done, of, elapsed), request.label));
    } catch (...) {
      // The page missing an event must not cost the download.
    }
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
            if (auto reserved = buffer.reserve(total); !reserved) {
              failure = "Download failed: cannot reserve memory for the " + std::to_string(total) +
                        " bytes announced by " + request.url + ": " + reserved.error();
              return false;
            }
            report(0, total);
            return true;
          },
      .on_data =
          [&](std::span<const char> chunk) {
            if (auto appended = buffer.append(chunk); !appended) {
              failure = "Failed to read download stream: " + appended.error();
              return false;
            }
            received += chunk.size();
            report(received, total);
            return true;
          },
  };

  auto& impl = client.impl();
  curl_easy_setopt(impl.curl, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
  TransferOutcome outcome = run_transfer(impl, request.url, handlers);
  curl_easy_setopt(impl.curl, CURLOPT_BUFFERSIZE, kDefaultReceiveBufferSize);

  if (failure) return fail(*failure);
  if (!outcome.head_seen) return fail("Download failed: " + outcome.error.value_or("no response"));
  if (outcome.error) return fail("Failed to read download stream: " + *outcome.error);

  auto body = buffer.finish();
  if (!body) return fail("Failed to read download stream: " + body.error());

  const std::uint64_t final_size = std::max(total, received);
  report(final_size, final_size);

  if (request.archive_check && !has_zip_signature(body->bytes())) {
    return fail("Download from " + request.url + " is not a valid client JAR (got " + std::to_string(received) +
                " bytes). Server may have returned an error page: " + body_excerpt(body->bytes()));
  }
  return body;
}

}  // namespace razoriv
