#pragma once

// Where a download's body is held while it arrives, and the threads that
// hand it to its readers meanwhile.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "base/file_io.hpp"
#include "base/result.hpp"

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

// Reads the body while it arrives, on a thread of its own.
//
// `read` is called with each run of bytes newly in the buffer, in order and
// without gaps, straight from the buffer the body is returned in. A false
// stops its feed; the download goes on without it.
//
// `start_over` is called when the body starts again from its first byte
// (the server sent the whole body again in answer to a request for the
// rest, or the document changed meanwhile): whatever the reader made of
// the bytes so far is to be dropped, and `read` then follows the new body
// from its first byte. It is called on the download's thread while no
// `read` of any reader runs, also for a reader whose feed had stopped; its
// false stops the feed for good. A reader without it cannot start over, and
// a download with such a reader ends where it would have to.
struct BodyReader {
  std::function<bool(std::span<const unsigned char>)> read;
  std::function<bool()> start_over;
};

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
  ~DownloadBuffer();

  // Maps room for up to `ceiling` bytes and starts faulting in the first of
  // the `announced` ones. Fails with the reason when the announcement is
  // beyond the ceiling or the room cannot be mapped.
  [[nodiscard]] Result<> reserve(std::uint64_t announced, std::uint64_t ceiling);

  const unsigned char* base() const { return base_; }
  std::uint64_t size() const { return size_; }
  // The most bytes the body may take.
  std::uint64_t limit() const { return limit_; }

  // Empties the body for one that starts over, in the same room; the
  // memory already faulted in stays.
  void rewind() {
    size_ = 0;
    received_.store(0);
  }

  // Called for every piece the network delivers, so kept inline.
  [[nodiscard]] Result<> append(std::span<const char> chunk) {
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
  DownloadedBody finish();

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
  int choose_page_size();

  // Huge pages that come in slower than the trial's small pages did (the
  // host's cheap ones ran out) are given up for the rest of the window.
  void keep_huge_pages_if_faster(std::size_t from, std::size_t to, Clock::duration took);

  // The populater: faults in the announced bytes a step at a time as the
  // received count moves on, sleeping while it is kLead ahead.
  void follow();

  // Faults [from, to) in; 0 or the error number. A kernel without
  // MADV_POPULATE_WRITE (before 5.14) says EINVAL: the pages then come as
  // the bytes do.
  int populate(std::size_t from, std::size_t to);

  void stop_populating();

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

// Feeds a download's readers from its buffer, each on a thread of its own,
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
  void start(const unsigned char* base);

  // Called for every piece the network delivers, so kept inline.
  void advance(std::uint64_t received) {
    if (threads_.empty() || received - published_ < kFeedStep) return;
    publish(received);
  }

  // Lets the readers take every byte up to `received` when the body is
  // complete, or stops them where they are when it is not; waits for them.
  void end(bool complete, std::uint64_t received = 0);

  // Whether every reader can start over (see BodyReader).
  bool can_start_over() const;

  // For a body that starts again from its first byte, before any of its
  // bytes is in the buffer: stops the readers where they are, waits for
  // them, tells each to start over and feeds them again from the first byte.
  void start_over();

 private:
  void publish(std::uint64_t received);
  bool feed(std::size_t i, std::span<const unsigned char> bytes);
  void follow(std::size_t i);

  const std::vector<BodyReader>& readers_;
  const unsigned char* base_ = nullptr;
  std::vector<std::thread> threads_;
  std::vector<std::size_t> inline_;
  std::vector<bool> given_up_;  // a start_over said false: never fed again
  std::uint64_t published_ = 0;  // download thread only
  bool ended_ = false;           // set under mutex_, read by all
  std::mutex mutex_;
  std::condition_variable wake_;
  std::uint64_t mark_ = 0;
  bool complete_ = false;
};

}  // namespace razoriv
