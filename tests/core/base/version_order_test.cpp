/*
 * Checks three pieces that compare an advertised version with the launcher's own. version_parts
 * keeps runs of ASCII digits as 64-bit numbers; compare_versions compares those lists numerically,
 * with missing trailing parts equal to zero; trim_white_space strips ASCII and Unicode white space
 * from both ends.
 */
#include "base/version_order.hpp"

#include <gtest/gtest.h>

#include "base/text_trim.hpp"

namespace razoriv {
namespace {

struct PartsCase {
  const char* text;
  // An empty list means the text held no ASCII digit run that fits in 64 bits.
  std::vector<std::uint64_t> parts;
};

// "2.0-beta3" gives 2, 0, 3: letters only separate runs, and leading zeros vanish, so "v01.004"
// gives 1, 4.
TEST(VersionParts, RunsOfAsciiDigits) {
  const PartsCase cases[] = {
      {"1.4.2", {1, 4, 2}},
      {"2.0-beta3", {2, 0, 3}},
      {"beta", {}},
      {"", {}},
      {"v01.004", {1, 4}},
      {"18446744073709551615", {18446744073709551615u}},
      // One past 64 bits is left out, the numbers around it stay.
      {"1.18446744073709551616.3", {1, 3}},
      // Arabic-Indic digits are not ASCII digits.
      {"1.\xD9\xA1.2", {1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(version_parts(c.text), c.parts);
  }
}

struct OrderCase {
  const char* latest;
  std::strong_ordering against_current;  // compared with "1.4.2"
};

TEST(VersionOrder, AgainstTheLauncherVersion) {
  const OrderCase cases[] = {
      {"1.5.0", std::strong_ordering::greater},
      {"1.4.10", std::strong_ordering::greater},  // numbers, not text
      {"1.4.2.1", std::strong_ordering::greater},
      {"1.4.2-beta", std::strong_ordering::equal},
      {"1.4.2-rc3", std::strong_ordering::greater},
      {"1.4", std::strong_ordering::less},
      {"1.4.2.0", std::strong_ordering::equal},
      {"1.4.2", std::strong_ordering::equal},
      {"", std::strong_ordering::less},
      {"2", std::strong_ordering::greater},
      {"1.3.99", std::strong_ordering::less},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.latest);
    EXPECT_EQ(compare_versions(c.latest, "1.4.2"), c.against_current);
    // Swapping the arguments must flip the order: 0 <=> (greater <=> 0) is less, and equal stays
    // equal.
    EXPECT_EQ(compare_versions("1.4.2", c.latest), 0 <=> (c.against_current <=> 0));
  }
}

TEST(TrimWhiteSpace, UnicodeWhiteSpaceAtBothEnds) {
  EXPECT_EQ(trim_white_space(" \t1.5.0\r\n"), "1.5.0");
  // A no-break space at the start and an ideographic space at the end are trimmed, as ASCII blanks
  // are.
  EXPECT_EQ(trim_white_space("\xC2\xA0" "1.5.0\xE3\x80\x80"), "1.5.0");
  EXPECT_EQ(trim_white_space("   "), "");
  // Only the ends are trimmed; inner spaces stay.
  EXPECT_EQ(trim_white_space("a b"), "a b");
}

}  // namespace
}  // namespace razoriv
