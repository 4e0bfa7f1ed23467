#include "net/download.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/file_io.hpp"
#include "base/utf8_text.hpp"
#include "net/http_transfer.hpp"
#include "net/memory_headroom.hpp"

namespace razoriv {
namespace {

// How much one receive may bring: the kernel fills the buffer in larger
// copies than with libcurl's 16 KiB default. libcurl still hands a receive
// to the write callback in pieces of at most CURL_MAX_WRITE_SIZE (16 KiB),
// whatever this size; the pieces of one receive lie back to back in its
// buffer, and make one chunk (see ChunkEnds).
constexpr long kReceiveBufferSize = 512L << 10;
constexpr long kDefaultReceiveBufferSize = CURL_MAX_WRITE_SIZE;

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

}  // namespace

// The body under construction, in anonymous memory mapped once over as
// much address space as the largest body it may hold: the bytes keep one
// address while readers follow the download and after the body is handed
// to the caller, and a body that outruns the announced total never
// reallocates.
//
// Huge pages only where they pay. On real hardware a gigabyte faults in
// about twice as fast in 2 MiB pages, and is a few hundred faults to fill
// and nearly nothing to give back. In a virtual machine whose host takes
// free memory back (free page reporting returns whole free 2 MiB blocks),
// each fresh huge page is refilled by the host page by page and a gigabyte
// can take seconds, while small pages come from memory the guest still
// holds. So a large download tries both on a few pages ahead of the bytes
// and keeps the faster; small pages until then.
//
// Memory for the announced bytes is faulted in on a thread of its own, but
// never more than kLead ahead of the bytes received: an announcement costs
// address space only, so a server that announces gigabytes and sends a
// little costs a little.
class DownloadBuffer {
 public:
  DownloadBuffer() = default;
  DownloadBuffer(const DownloadBuffer&) = delete;
  DownloadBuffer& operator=(const DownloadBuffer&) = delete;
  ~DownloadBuffer() {
    stop_populating();
    if (base_) ::munmap(base_, window_);
  }

  // Maps room for up to `ceiling` bytes and starts faulting in the first of
  // the `announced` ones. Fails with the reason when the announcement is
  // beyond the ceiling or the room cannot be mapped.
  Result<> reserve(std::uint64_t announced, std::uint64_t ceiling) {
    ceiling = std::min(ceiling, kLargestWindow);
    if (announced > ceiling) return fail(std::to_string(ceiling) + " bytes of memory are available");
    // Address space only; where the system counts it against a strict
    // commit limit, a smaller window that still holds the announcement will
    // do, and the body then stops at the window's end.
    std::uint64_t window = round_up(std::max<std::uint64_t>(ceiling, 1), kHugePage);
    const std::uint64_t least = round_up(std::max<std::uint64_t>(announced, 1), kHugePage);
    // One huge page more than the window, so that the window can start on
    // a huge-page boundary: a huge page fits only there.
    void* p = MAP_FAILED;
    for (;;) {
      p = ::mmap(nullptr, static_cast<std::size_t>(window + kHugePage), PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
      if (p != MAP_FAILED || errno != ENOMEM || window / 2 < least) break;
      window = round_up(window / 2, kHugePage);
    }
    if (p == MAP_FAILED) return fail(os_error_text(errno));
    const auto mapped = reinterpret_cast<std::uintptr_t>(p);
    const auto aligned = static_cast<std::uintptr_t>(round_up(mapped, kHugePage));
    if (aligned > mapped) ::munmap(p, aligned - mapped);
    if (aligned - mapped < kHugePage) {
      ::munmap(reinterpret_cast<void*>(aligned + window), kHugePage - (aligned - mapped));
    }
    base_ = reinterpret_cast<unsigned char*>(aligned);
    window_ = static_cast<std::size_t>(window);
    limit_ = static_cast<std::size_t>(std::min(ceiling, window));
    // Both best effort: small pages until the trial below says otherwise
    // (whatever the system's default), and no copy of the body in a child
    // process that another thread forks meanwhile.
    ::madvise(base_, window_, MADV_NOHUGEPAGE);
    ::madvise(base_, window_, MADV_DONTFORK);
    length_ = static_cast<std::size_t>(round_up(announced, page_size()));
    // The first pages at once, the others on a thread of their own ahead
    // of the bytes: faulting memory in takes a while, and meanwhile the body
    // streams in on the other processor.
    const std::size_t first = std::min(length_, kFirst);
    const int error = populate(0, first);
    if (error != 0 && error != EINVAL) return fail(os_error_text(error));
    populated_.store(first);
    if (error == 0 && first < length_) {
      try {
        populater_ = std::thread([this] { follow(); });
      } catch (const std::system_error&) {
        // The pages then come as the bytes do.
      }
    }
    return {};
  }

  const unsigned char* base() const { return base_; }
  std::uint64_t size() const { return size_; }

  Result<> append(std::span<const char> chunk) {
    if (failed_.load(std::memory_order_acquire)) return fail(os_error_text(populate_error_));
    if (chunk.size() > limit_ - size_) {
      return fail("the body does not fit in the " + std::to_string(limit_) + " bytes of memory available for it");
    }
    std::memcpy(base_ + size_, chunk.data(), chunk.size());
    size_ += chunk.size();
    received_.store(size_);
    // Paired with follow(): either it sees the new count before it sleeps,
    // or this sees it asleep and wakes it.
    if (sleeping_.load() && has_room(size_, populated_.load())) {
      std::lock_guard lock(mutex_);
      wake_.notify_one();
    }
    return {};
  }

  // Hands the mapping to the body.
  DownloadedBody finish() {
    stop_populating();
    // Memory faulted in for announced bytes that never came goes back.
    const std::size_t used = static_cast<std::size_t>(round_up(size_, page_size()));
    const std::size_t populated = populated_.load();
    if (populated > used) ::madvise(base_ + used, populated - used, MADV_DONTNEED);
    DownloadedBody body;
    body.data_ = std::exchange(base_, nullptr);
    body.size_ = size_;
    body.capacity_ = window_;
    return body;
  }

 private:
  using Clock = std::chrono::steady_clock;

  // Far beyond any body, far below what a 64-bit process can address.
  static constexpr std::uint64_t kLargestWindow = std::uint64_t{1} << 40;
  static constexpr std::uint64_t kHugePage = 2u << 20;
  // How far memory is faulted in ahead of the bytes received, and in what
  // steps: well ahead of what a fast network brings while one step is
  // faulted in, and a few dozen wake-ups per gigabyte.
  static constexpr std::size_t kLead = 64u << 20;
  static constexpr std::size_t kStep = 16u << 20;
  // Faulted in before the body starts: the first bytes never wait for it.
  static constexpr std::size_t kFirst = 2u << 20;
  // The page-size trial: kTrialPages huge pages' worth of each kind, in
  // turns, where the bytes will not be for a while (the download thread
  // faults its own pages meanwhile) but within kLead.
  static constexpr std::size_t kTrialAt = kLead - 8 * kHugePage;
  static constexpr std::size_t kTrialPages = 3;

  // Where faulting in may go with `received` bytes in: kLead ahead, on a
  // huge-page boundary, within the announcement.
  std::size_t lead_end(std::size_t received) const {
    return std::min(length_, static_cast<std::size_t>((received + kLead) / kHugePage * kHugePage));
  }

  // Whether there is a whole step to fault in past `done`, or the rest of
  // the announcement.
  bool has_room(std::size_t received, std::size_t done) const {
    const std::size_t end = lead_end(received);
    return end > done && (end - done >= kStep || end == length_);
  }

  // Faults in the trial pages, huge and small in turns, and keeps huge
  // pages for the rest of the window if they came in faster in all. 0 or
  // the error number.
  int choose_page_size() {
    Clock::duration huge{}, small{};
    for (std::size_t i = 0; i < 2 * kTrialPages; ++i) {
      const bool try_huge = i % 2 == 0;
      if (try_huge) ::madvise(base_ + kTrialAt + i * kHugePage, kHugePage, MADV_HUGEPAGE);
      const auto started = Clock::now();
      if (const int error = populate(kTrialAt + i * kHugePage, kTrialAt + (i + 1) * kHugePage); error != 0) {
        return error;
      }
      (try_huge ? huge : small) += Clock::now() - started;
    }
    small_page_time_ = small / kTrialPages;
    if (huge < small) {
      huge_pages_ = true;
      const std::size_t rest = kTrialAt + 2 * kTrialPages * kHugePage;
      ::madvise(base_ + rest, window_ - rest, MADV_HUGEPAGE);
    }
    return 0;
  }

  // Huge pages that come in slower than the trial's small pages did (the
  // host's cheap ones ran out) are given up for the rest of the window.
  void keep_huge_pages_if_faster(std::size_t from, std::size_t to, Clock::duration took) {
    if (!huge_pages_ || to - from < kStep) return;
    if (took * static_cast<long>(kHugePage) <= small_page_time_ * static_cast<long>(to - from)) return;
    huge_pages_ = false;
    ::madvise(base_ + to, window_ - to, MADV_NOHUGEPAGE);
  }

  // The populater: faults in the announced bytes a step at a time as the
  // received count moves on, sleeping while it is kLead ahead.
  void follow() {
    if (length_ >= kLead) {
      if (const int error = choose_page_size(); error != 0) {
        if (error != EINVAL) {
          populate_error_ = error;
          failed_.store(true, std::memory_order_release);
        }
        return;
      }
    }
    std::size_t done = populated_.load();
    while (done < length_) {
      std::size_t end = 0;
      {
        std::unique_lock lock(mutex_);
        for (;;) {
          if (stop_) return;
          sleeping_.store(true);
          const std::size_t received = received_.load();
          if (has_room(received, done)) {
            sleeping_.store(false);
            // Pages the bytes already reached were faulted in by the copy.
            done = std::max(done, received / kHugePage * kHugePage);
            end = std::min(lead_end(received), done + kStep);
            break;
          }
          wake_.wait(lock);
        }
      }
      const auto started = Clock::now();
      if (const int error = populate(done, end); error != 0) {
        if (error != EINVAL) {
          populate_error_ = error;
          failed_.store(true, std::memory_order_release);
        }
        return;
      }
      keep_huge_pages_if_faster(done, end, Clock::now() - started);
      done = std::max(done, end);
      populated_.store(done);
    }
  }

  // Faults [from, to) in; 0 or the error number. A kernel without
  // MADV_POPULATE_WRITE (before 5.14) says EINVAL: the pages then come as
  // the bytes do.
  int populate(std::size_t from, std::size_t to) {
    if (from >= to || ::madvise(base_ + from, to - from, MADV_POPULATE_WRITE) == 0) return 0;
    return errno;
  }

  void stop_populating() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_one();
    if (populater_.joinable()) populater_.join();
  }

  static std::uint64_t page_size() { return static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)); }
  static std::uint64_t round_up(std::uint64_t n, std::uint64_t unit) { return (n + unit - 1) / unit * unit; }

  unsigned char* base_ = nullptr;
  std::size_t window_ = 0;
  std::size_t limit_ = 0;   // the most bytes the body may take
  std::size_t length_ = 0;  // the announcement, in whole pages
  std::size_t size_ = 0;    // download thread only

  // Populater thread only.
  bool huge_pages_ = false;
  Clock::duration small_page_time_{};  // for kHugePage bytes in small pages

  std::thread populater_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;  // under mutex_
  std::atomic<std::size_t> received_{0};
  std::atomic<std::size_t> populated_{0};
  std::atomic<bool> sleeping_{false};
  std::atomic<bool> failed_{false};
  int populate_error_ = 0;  // written before failed_ is set
};

namespace {

// Feeds the request's readers from the buffer, each on a thread of its own,
// so that the download thread only receives. The readers are woken per
// kFeedStep bytes rather than per chunk: a few hundred wake-ups per
// gigabyte, and the bytes they read are often still in the processor's
// last-level cache from the copy into the buffer.
class ReaderFeed {
 public:
  static constexpr std::uint64_t kFeedStep = 4u << 20;

  explicit ReaderFeed(const std::vector<BodyReader>& readers) : readers_(readers) {}
  ReaderFeed(const ReaderFeed&) = delete;
  ReaderFeed& operator=(const ReaderFeed&) = delete;
  ~ReaderFeed() { end(false); }

  // `base` is where the bytes will be; it never moves.
  void start(const unsigned char* base) {
    base_ = base;
    for (std::size_t i = 0; i < readers_.size(); ++i) {
      try {
        threads_.emplace_back([this, i] { follow(i); });
      } catch (const std::system_error&) {
        inline_.push_back(i);  // fed in one piece at the end instead
      }
    }
  }

  void advance(std::uint64_t received) {
    if (threads_.empty() || received - published_ < kFeedStep) return;
    publish(received);
  }

  // Lets the readers take every byte up to `received` when the body is
  // complete, or stops them where they are when it is not; waits for them.
  void end(bool complete, std::uint64_t received = 0) {
    if (ended_) return;
    {
      std::lock_guard lock(mutex_);
      if (complete) mark_ = received;
      ended_ = true;
      complete_ = complete;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
    if (complete) {
      for (std::size_t i : inline_) feed(i, {base_, static_cast<std::size_t>(received)});
    }
  }

 private:
  void publish(std::uint64_t received) {
    {
      std::lock_guard lock(mutex_);
      mark_ = received;
    }
    published_ = received;
    wake_.notify_all();
  }

  bool feed(std::size_t i, std::span<const unsigned char> bytes) {
    try {
      return readers_[i](bytes);
    } catch (...) {
      return false;
    }
  }

  void follow(std::size_t i) {
    std::uint64_t done = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return mark_ > done || ended_; });
      if (ended_ && (!complete_ || mark_ == done)) return;
      const std::uint64_t until = mark_;
      lock.unlock();
      const bool more = feed(i, {base_ + done, static_cast<std::size_t>(until - done)});
      done = until;
      lock.lock();
      if (!more) return;
    }
  }

  const std::vector<BodyReader>& readers_;
  const unsigned char* base_ = nullptr;
  std::vector<std::thread> threads_;
  std::vector<std::size_t> inline_;
  std::uint64_t published_ = 0;  // download thread only
  bool ended_ = false;           // set under mutex_, read by all
  std::mutex mutex_;
  std::condition_variable wake_;
  std::uint64_t mark_ = 0;
  bool complete_ = false;
};

// Tells where the chunks the network delivered end, from the pieces the
// write callback gets: a piece that does not start where the one before it
// ended starts a new receive, and libcurl reports progress once a round of
// receives is handed over. One event per chunk then, not per piece.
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
  ReaderFeed feed(request.readers);  // ends before the buffer goes
  std::optional<std::string> failure;
  std::uint64_t total = 0;
  std::uint64_t received = 0;
  ChunkEnds chunks;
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
  };
  auto round_over = [&] {
    if (chunks.round_over()) report(received, total);
  };
  auto progress = +[](void* over, curl_off_t, curl_off_t, curl_off_t, curl_off_t) -> int {
    (*static_cast<decltype(round_over)*>(over))();
    return 0;
  };

  auto& impl = client.impl();
  curl_easy_setopt(impl.curl, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
  curl_easy_setopt(impl.curl, CURLOPT_XFERINFOFUNCTION, progress);
  curl_easy_setopt(impl.curl, CURLOPT_XFERINFODATA, &round_over);
  curl_easy_setopt(impl.curl, CURLOPT_NOPROGRESS, 0L);
  TransferOutcome outcome = run_transfer(impl, request.url, handlers);
  curl_easy_setopt(impl.curl, CURLOPT_NOPROGRESS, 1L);
  curl_easy_setopt(impl.curl, CURLOPT_XFERINFOFUNCTION, nullptr);
  curl_easy_setopt(impl.curl, CURLOPT_BUFFERSIZE, kDefaultReceiveBufferSize);
  // The last chunk's event, if libcurl did not report progress after it.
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
