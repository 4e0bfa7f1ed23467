#include "net/download_buffer.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace razoriv {
namespace {

std::uint64_t page_size() { return static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)); }
std::uint64_t round_up(std::uint64_t n, std::uint64_t unit) { return (n + unit - 1) / unit * unit; }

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

DownloadBuffer::~DownloadBuffer() {
  stop_populating();
  if (base_) ::munmap(base_, window_);
}

Result<> DownloadBuffer::reserve(std::uint64_t announced, std::uint64_t ceiling) {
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

DownloadedBody DownloadBuffer::finish() {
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

int DownloadBuffer::choose_page_size() {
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

void DownloadBuffer::keep_huge_pages_if_faster(std::size_t from, std::size_t to, Clock::duration took) {
  if (!huge_pages_ || to - from < kStep) return;
  if (took * static_cast<long>(kHugePage) <= small_page_time_ * static_cast<long>(to - from)) return;
  huge_pages_ = false;
  ::madvise(base_ + to, window_ - to, MADV_NOHUGEPAGE);
}

void DownloadBuffer::follow() {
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

int DownloadBuffer::populate(std::size_t from, std::size_t to) {
  if (from >= to || ::madvise(base_ + from, to - from, MADV_POPULATE_WRITE) == 0) return 0;
  return errno;
}

void DownloadBuffer::stop_populating() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  if (populater_.joinable()) populater_.join();
}

void ReaderFeed::start(const unsigned char* base) {
  base_ = base;
  given_up_.resize(readers_.size(), false);
  for (std::size_t i = 0; i < readers_.size(); ++i) {
    if (given_up_[i]) continue;
    try {
      threads_.emplace_back([this, i] { follow(i); });
    } catch (const std::system_error&) {
      inline_.push_back(i);  // fed in one piece at the end instead
    }
  }
}

void ReaderFeed::end(bool complete, std::uint64_t received) {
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
  inline_.clear();
}

bool ReaderFeed::can_start_over() const {
  return std::ranges::all_of(readers_, [](const BodyReader& reader) { return static_cast<bool>(reader.start_over); });
}

void ReaderFeed::start_over() {
  end(false);
  threads_.clear();
  inline_.clear();
  for (std::size_t i = 0; i < readers_.size(); ++i) {
    if (given_up_[i]) continue;
    try {
      given_up_[i] = !readers_[i].start_over();
    } catch (...) {
      given_up_[i] = true;
    }
  }
  published_ = 0;
  mark_ = 0;
  complete_ = false;
  ended_ = false;
  start(base_);
}

void ReaderFeed::publish(std::uint64_t received) {
  {
    std::lock_guard lock(mutex_);
    mark_ = received;
  }
  published_ = received;
  wake_.notify_all();
}

bool ReaderFeed::feed(std::size_t i, std::span<const unsigned char> bytes) {
  try {
    return readers_[i].read(bytes);
  } catch (...) {
    return false;
  }
}

void ReaderFeed::follow(std::size_t i) {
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

}  // namespace razoriv
