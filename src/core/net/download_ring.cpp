/*
 * Maps a fixed ring and runs one thread per reader, each reading straight from the ring what put()
 * copied in. put_ counts bytes copied on the download thread, published_ (under mutex_) is how far
 * readers may read, and each Follower's done is how far its reader got. free_until_, one ring past
 * the slowest follower still reading, is where put() must wait. Followers raise free_until_ after
 * each read and wake a waiting put(). end() lets them finish or stops them and joins them;
 * start_over() joins them, resets every count and starts them again.
 */
#include "net/download_ring.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <system_error>

#include "base/file_io.hpp"

namespace razoriv {
namespace {

constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

}  // namespace

DownloadRing::~DownloadRing() {
  end(false);
  // The readers' threads are joined by end() first, since they may still be reading from the
  // mapping.
  if (base_) ::munmap(base_, kCapacity);
}

Result<> DownloadRing::start() {
  void* p = ::mmap(nullptr, kCapacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return fail(os_error_text(errno));
  base_ = static_cast<unsigned char*>(p);
  // No copy of the ring in a child process that another thread forks meanwhile.
  ::madvise(base_, kCapacity, MADV_DONTFORK);
  // Sized before start_threads, which reads them to set the first room.
  followers_.assign(readers_.size(), Follower{});
  return start_threads();
}

Result<> DownloadRing::start_threads() {
  {
    std::lock_guard lock(mutex_);
    // Set before any thread runs; with no follower reading it is kNoLimit, so put() never waits
    // and unread bytes are simply overwritten.
    free_until_.store(room_end_locked());
  }
  for (std::size_t i = 0; i < readers_.size(); ++i) {
    if (followers_[i].stopped) continue;
    try {
      threads_.emplace_back([this, i] { follow(i); });
    } catch (const std::system_error& e) {
      // Nothing of the body is kept to feed it later.
      end(false);
      return fail(e.what());
    }
  }
  return {};
}

std::size_t DownloadRing::put(std::span<const char> piece, std::chrono::milliseconds wait) {
  std::size_t taken = 0;
  while (taken < piece.size()) {
    // Acquire pairs with the followers' release stores, so the room seen here is room they have
    // finished reading.
    std::uint64_t until = free_until_.load(std::memory_order_acquire);
    if (until <= put_) {
      // Everything put goes to the readers first, then the room they make
      // is waited for.
      std::unique_lock lock(mutex_);
      // Without this, readers that took every published byte would sleep while put_ sits a whole
      // ring ahead of them, and neither side would ever wake.
      published_ = put_;
      data_.notify_all();
      waiting_for_room_ = true;
      const bool room = room_.wait_for(lock, wait, [&] { return free_until_.load() > put_; });
      waiting_for_room_ = false;
      // Out of time: the caller gets fewer bytes than the piece and decides what to do with the
      // rest.
      if (!room) break;
      until = free_until_.load();
    }
    const std::size_t at = static_cast<std::size_t>(put_ % kCapacity);
    // Bounded by the room and by the ring's end, so one copy never wraps: with at 100 bytes short
    // of kCapacity and 300 to copy, 100 go now and the next turn starts at offset 0.
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>({piece.size() - taken, until - put_, kCapacity - at}));
    std::memcpy(base_ + at, piece.data() + taken, n);
    put_ += n;
    taken += n;
  }
  // Unlocked read: only this thread writes published_.
  if (put_ - published_ >= kStep) publish();
  return taken;
}

void DownloadRing::publish() {
  {
    std::lock_guard lock(mutex_);
    published_ = put_;
  }
  data_.notify_all();
}

void DownloadRing::end(bool complete) {
  {
    std::lock_guard lock(mutex_);
    if (ended_ && threads_.empty()) return;
    // Only a complete body publishes its last bytes short of kStep; with complete false the
    // readers stop without taking more.
    if (complete) published_ = put_;
    ended_ = true;
    complete_ = complete;
  }
  data_.notify_all();
  // Joined outside the lock, since each follower needs mutex_ to finish.
  for (auto& t : threads_) t.join();
  threads_.clear();
}

bool DownloadRing::can_start_over() const {
  return std::ranges::all_of(readers_, [](const BodyReader& reader) { return static_cast<bool>(reader.start_over); });
}

void DownloadRing::start_over() {
  end(false);
  for (std::size_t i = 0; i < readers_.size(); ++i) {
    Follower& f = followers_[i];
    if (!f.given_up) {
      try {
        // A false or a throw gives the reader up for good; one given up earlier is not asked
        // again.
        f.given_up = !readers_[i].start_over();
      } catch (...) {
        f.given_up = true;
      }
    }
    f.done = 0;
    f.stopped = f.given_up;
  }
  // Every thread is joined, so these are reset without the lock.
  put_ = 0;
  published_ = 0;
  ended_ = false;
  complete_ = false;
  // A thread that cannot start now stops that reader only: the others go on.
  if (auto started = start_threads(); !started) {
    for (Follower& f : followers_) f.stopped = true;
    free_until_.store(kNoLimit);
  }
}

std::uint64_t DownloadRing::room_end_locked() const {
  std::uint64_t slowest = kNoLimit;
  for (const Follower& f : followers_) {
    if (!f.stopped) slowest = std::min(slowest, f.done);
  }
  // With followers at 10 MiB and 40 MiB both reading, put_ may reach 10 + 32 = 42 MiB; a stopped
  // one at 2 MiB counts for nothing.
  return slowest == kNoLimit ? kNoLimit : slowest + kCapacity;
}

void DownloadRing::follow(std::size_t i) {
  const BodyReader& reader = readers_[i];
  std::unique_lock lock(mutex_);
  Follower& me = followers_[i];
  for (;;) {
    data_.wait(lock, [&] { return published_ > me.done || ended_; });
    // The predicate held, so an equal count means the end came with nothing left; an incomplete
    // end stops at once, even with published bytes unread.
    if (published_ == me.done || (ended_ && !complete_)) break;
    const std::uint64_t from = me.done;
    const std::size_t at = static_cast<std::size_t>(from % kCapacity);
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>({published_ - from, kCapacity - at, kMostPerRead}));
    // The reader runs without the lock; its bytes cannot be overwritten meanwhile, since
    // free_until_ stays at most a ring past this follower's done.
    lock.unlock();
    bool more = false;
    try {
      more = reader.read({base_ + at, n});
    } catch (...) {
      // A throwing reader is treated as one that said false.
      more = false;
    }
    lock.lock();
    me.done = from + n;
    if (!more) break;
    // The room only ever grows here, and the download is woken only when it waits for it.
    if (const std::uint64_t end = room_end_locked(); end > free_until_.load()) {
      free_until_.store(end, std::memory_order_release);
      if (waiting_for_room_) room_.notify_one();
    }
  }
  // Whatever it did not read, it holds back no more.
  me.stopped = true;
  free_until_.store(room_end_locked(), std::memory_order_release);
  if (waiting_for_room_) room_.notify_one();
}

}  // namespace razoriv
