#pragma once

#include <chrono>

namespace razoriv {

// How a download that broke off goes on (see net/download.hpp): the wait
// before the first continuation, doubled for each quick one after it up to
// the longest, each drawn a little either side so that many launchers cut
// off together do not come back together; and how long a body may stay
// silent before its try is given up rather than left to run into the
// time-out.
struct DownloadPacing {
  std::chrono::milliseconds first_wait{1000};
  std::chrono::milliseconds longest_wait{16000};
  std::chrono::milliseconds stall{30000};
};

}  // namespace razoriv
