/*
 * Orders version texts numerically: each digit run becomes an integer, every other character only
 * separates runs, and the lists are compared position by position.
 */
#include "base/version_order.hpp"

#include <algorithm>
#include <charconv>

namespace razoriv {

std::vector<std::uint64_t> version_parts(std::string_view version) {
  std::vector<std::uint64_t> parts;
  const char* p = version.data();
  const char* const end = p + version.size();
  while (p != end) {
    if (*p < '0' || *p > '9') {
      ++p;
      continue;
    }
    const char* run_end = std::find_if(p, end, [](char c) { return c < '0' || c > '9'; });
    std::uint64_t value = 0;
    // Leading zeros are fine; only a value beyond 64 bits is out of range.
    if (std::from_chars(p, run_end, value).ec == std::errc{}) parts.push_back(value);
    p = run_end;
  }
  return parts;
}

std::strong_ordering compare_versions(std::string_view a, std::string_view b) {
  const auto left = version_parts(a);
  const auto right = version_parts(b);
  const std::size_t length = std::max(left.size(), right.size());
  for (std::size_t i = 0; i < length; ++i) {
    // Missing positions read as zero: "1.4" against "1.4.0" ends equal, while "1.4.10" against
    // "1.4.2" stops at 10 above 2.
    const std::uint64_t l = i < left.size() ? left[i] : 0;
    const std::uint64_t r = i < right.size() ? right[i] : 0;
    if (l != r) return l <=> r;
  }
  return std::strong_ordering::equal;
}

}  // namespace razoriv
