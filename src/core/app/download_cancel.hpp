#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace razoriv {

// The player's Cancel for the client and cache downloads: one switch shared
// by every command of a launcher. A download takes a ticket as it starts; a
// cancel stops every download whose ticket was taken before it, and none
// that starts afterwards, so a late press never stops the next download.
class DownloadCancel {
 public:
  using Ticket = std::uint64_t;

  Ticket ticket() const { return cancels_.load(); }

  // Asked for every piece a download receives, so without a lock.
  bool cancelled(Ticket ticket) const { return cancels_.load() != ticket; }

  // Stops the downloads running now; wakes those that wait between tries.
  void cancel() {
    {
      std::lock_guard lock(mutex_);
      ++cancels_;
    }
    woken_.notify_all();
  }

  // Waits `span`, or until a cancel comes; true when it came.
  bool wait(Ticket ticket, std::chrono::milliseconds span) const {
    std::unique_lock lock(mutex_);
    return woken_.wait_for(lock, span, [&] { return cancels_.load() != ticket; });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable woken_;
  std::atomic<Ticket> cancels_{0};  // changed under mutex_, so a waiter cannot miss it
};

// What one download is stopped by, when anything: a switch and the ticket
// it took.
struct CancelCheck {
  const DownloadCancel* by = nullptr;
  DownloadCancel::Ticket ticket = 0;

  bool cancelled() const { return by != nullptr && by->cancelled(ticket); }
  // Sleeps `span` unless cancelled first; true when cancelled.
  bool sleep(std::chrono::milliseconds span) const {
    if (by == nullptr) {
      std::this_thread::sleep_for(span);
      return false;
    }
    return by->wait(ticket, span);
  }
};

// The text every download stopped by the player fails with.
inline constexpr const char* kDownloadCancelled = "Download cancelled";

}  // namespace razoriv
