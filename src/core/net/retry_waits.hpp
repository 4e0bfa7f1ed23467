#pragma once

#include <chrono>
#include <random>

#include "app/download_pacing.hpp"

namespace razoriv {

// The waits between the tries of one download. The step starts at the
// first wait and doubles for each try in a row that broke off soon after it
// started, up to the longest wait; a try that ran at least the longest wait
// before it broke starts again from the first. So a line that is cut once a
// minute costs about a second per cut, while a server that drops every
// request at once is asked at most once per longest wait. Each wait is drawn
// between three and five quarters of its step, never beyond the longest.
class RetryWaits {
 public:
  explicit RetryWaits(const DownloadPacing& pacing);

  // The wait before the next try, after one that lasted `try_lasted`.
  std::chrono::milliseconds after(std::chrono::steady_clock::duration try_lasted);

 private:
  DownloadPacing pacing_;
  std::chrono::milliseconds step_{0};  // 0 until the first wait
  std::minstd_rand random_;
};

}  // namespace razoriv
