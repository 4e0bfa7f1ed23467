/*
 * Formats byte counts for display. For example, 1536 bytes gives 1.5 and prints "1.5 KiB". The
 * largest 64-bit count stops at the last unit and reads "16.0 EiB".
 */
#include "base/byte_size_text.hpp"

#include <array>
#include <cstdio>

namespace razoriv {

std::string byte_size_text(std::uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  constexpr std::array<const char*, 6> kUnits = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  double value = static_cast<double>(bytes) / 1024;
  std::size_t unit = 0;
  // 1023.96 KiB reads "1.0 MiB", not "1024.0 KiB".
  while (unit + 1 < kUnits.size() && value >= 1023.95) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

}  // namespace razoriv
