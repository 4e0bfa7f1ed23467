#pragma once

// Where a body that is not kept passes through on its way to its readers.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "base/result.hpp"
#include "net/download_buffer.hpp"

namespace razoriv {

// A bounded ring the download copies each piece into and its readers
// follow, each on a thread of its own (see BodyReader): however large the
// body, it takes kCapacity bytes of memory. The download waits for room
// when the slowest reader that still reads is a whole ring behind, so the
// body moves at the pace of its slowest reader instead of piling up in
// memory; a reader whose feed stopped holds nothing back.
//
// The ring starts on a page and its size is a whole number of pages, so a
// byte's place in it lies on the same page offset as its place in the
// body: a reader writing the body with direct I/O finds its whole blocks
// aligned in the ring as in the file.
class DownloadRing {
 public:
  static constexpr std::size_t kCapacity = 32u << 20;
  // The readers are woken per kStep bytes rather than per piece, while the
  // bytes are still in the processor's cache from the copy.
  static constexpr std::size_t kStep = 1u << 20;
  // The most one read takes: a slow reader (the disk) then frees room a
  // piece at a time while it goes on, and the download fills it meanwhile
  // instead of waiting for the whole ring to be written.
  static constexpr std::size_t kMostPerRead = 4u << 20;

  explicit DownloadRing(const std::vector<BodyReader>& readers) : readers_(readers) {}
  DownloadRing(const DownloadRing&) = delete;
  DownloadRing& operator=(const DownloadRing&) = delete;
  ~DownloadRing();

  // Maps the ring and starts the readers' threads; the reason if either fails.
  [[nodiscard]] Result<> start();

  // Copies as much of `piece` as there is room for, waiting up to `wait`
  // for the readers to make room; how many bytes it took.
  std::size_t put(std::span<const char> piece, std::chrono::milliseconds wait);

  // Lets the readers take every byte put when the body is complete, or
  // stops them where they are when it is not; waits for them.
  void end(bool complete);

  // Whether every reader can start over (see BodyReader).
  bool can_start_over() const;

  // For a body that starts again from its first byte: stops the readers
  // where they are, tells each to start over and empties the ring.
  void start_over();

 private:
  struct Follower {
    std::uint64_t done = 0;  // bytes of the body it has read
    bool stopped = false;    // its feed stopped: it holds no room
    bool given_up = false;   // a start_over said false: never fed again
  };

  [[nodiscard]] Result<> start_threads();
  void publish();
  // Where the room ends for the followers still reading: a ring past the
  // slowest of them; no end when none is.
  std::uint64_t room_end_locked() const;
  void follow(std::size_t i);

  const std::vector<BodyReader>& readers_;
  unsigned char* base_ = nullptr;
  std::vector<std::thread> threads_;
  std::vector<Follower> followers_;                   // under mutex_
  std::uint64_t put_ = 0;                             // bytes put, download thread only
  std::atomic<std::uint64_t> free_until_{kCapacity};  // put_ may grow up to this without waiting

  std::mutex mutex_;
  std::condition_variable data_;   // readers wait for bytes
  std::condition_variable room_;   // the download waits for room
  std::uint64_t published_ = 0;    // bytes the readers may take, under mutex_
  bool waiting_for_room_ = false;  // under mutex_
  bool ended_ = false;
  bool complete_ = false;
};

}  // namespace razoriv
