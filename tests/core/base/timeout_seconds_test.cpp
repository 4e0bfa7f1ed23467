/*
 * Checks that timeout_from_seconds turns whole seconds into milliseconds, and that a count whose
 * milliseconds would pass milliseconds::max() gives the largest whole-second timeout instead of
 * wrapping.
 */
#include "base/timeout_seconds.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace razoriv {
namespace {

TEST(TimeoutFromSeconds, WholeSecondsUntilMillisecondsRunOut) {
  using std::chrono::milliseconds;
  // The largest count rounded down to a whole second: a maximum ending in ...807 gives one ending
  // in ...000.
  constexpr auto kLongest = milliseconds::max().count() / 1000 * 1000;
  EXPECT_EQ(timeout_from_seconds(0), milliseconds(0));
  EXPECT_EQ(timeout_from_seconds(15), milliseconds(15'000));
  EXPECT_EQ(timeout_from_seconds(milliseconds::max().count() / 1000), milliseconds(kLongest));
  // Far past the limit, the result is still clamped to kLongest and not wrapped or reduced modulo.
  EXPECT_EQ(timeout_from_seconds(std::numeric_limits<std::uint64_t>::max()), milliseconds(kLongest));
}

}  // namespace
}  // namespace razoriv
