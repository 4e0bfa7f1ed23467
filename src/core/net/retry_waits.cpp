/*
 * Turns the pacing settings into jittered retry waits, keeping the doubling step between calls.
 */
#include "net/retry_waits.hpp"

#include <algorithm>

namespace razoriv {

RetryWaits::RetryWaits(const DownloadPacing& pacing) : pacing_(pacing), random_(std::random_device{}()) {}

std::chrono::milliseconds RetryWaits::after(std::chrono::steady_clock::duration try_lasted) {
  // Negative settings clamp to zero, and the longest wait is never below the first.
  const auto first = std::max(pacing_.first_wait, std::chrono::milliseconds(0));
  const auto longest = std::max(pacing_.longest_wait, first);
  if (step_.count() == 0 || try_lasted >= longest) {
    step_ = first;
  } else {
    step_ = std::min(step_ * 2, longest);
  }
  // Example: a 2000 ms step draws from 1500 to 2500 ms; at a 30000 ms longest, the cap draws from
  // 22500 to 30000 ms.
  const auto least = step_ * 3 / 4;
  const auto most = std::min(step_ * 5 / 4, longest);
  std::uniform_int_distribution<std::chrono::milliseconds::rep> draw(least.count(), most.count());
  return std::chrono::milliseconds(draw(random_));
}

}  // namespace razoriv
