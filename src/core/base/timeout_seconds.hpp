#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace razoriv {

// A time-out given in whole seconds, in milliseconds; one too long for
// them gets the longest they hold.
inline std::chrono::milliseconds timeout_from_seconds(std::uint64_t seconds) {
  constexpr std::uint64_t kLongest = static_cast<std::uint64_t>(std::chrono::milliseconds::max().count() / 1000);
  return std::chrono::seconds(static_cast<std::int64_t>(std::min(seconds, kLongest)));
}

}  // namespace razoriv
