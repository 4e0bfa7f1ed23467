/*
 * Checks byte_size_text on fixed sizes: plain bytes up to 1023, with "byte" for 1, then binary
 * units from KiB to EiB with one decimal place.
 */
#include "base/byte_size_text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

namespace razoriv {
namespace {

TEST(ByteSizeText, OneDecimalAndABinaryUnit) {
  // The unit is chosen after rounding. 1048524 bytes is 1023.949 KiB and shows as 1023.9 KiB,
  // while 1048575 is 1023.999 KiB, which would round to 1024.0, so it shows as 1.0 MiB instead.
  // UINT64_MAX, just under 16 EiB, shows as 16.0 EiB in the same way.
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0 bytes"},
      {1, "1 byte"},
      {1023, "1023 bytes"},
      {1024, "1.0 KiB"},
      {1536, "1.5 KiB"},
      {1048524, "1023.9 KiB"},
      {1048575, "1.0 MiB"},
      {3u << 20, "3.0 MiB"},
      {std::uint64_t{1} << 30, "1.0 GiB"},
      {(std::uint64_t{5} << 40) / 2, "2.5 TiB"},
      {UINT64_MAX, "16.0 EiB"},
  };
  // The byte count is streamed on failure, so the row at fault can be told.
  for (const auto& [bytes, text] : cases) EXPECT_EQ(byte_size_text(bytes), text) << bytes;
}

}  // namespace
}  // namespace razoriv
