#pragma once

#include <compare>
#include <cstdint>
#include <string_view>
#include <vector>

namespace razoriv {

// The numbers of a version text, read as the runs of ASCII digits between any
// other characters: "2.0-beta3" is 2, 0, 3. A run too long for 64 bits is
// left out.
std::vector<std::uint64_t> version_parts(std::string_view version);

// Number by number from the front, a missing number counting as 0, so "1.4"
// equals "1.4.0" and "1.4.10" is above "1.4.2".
std::strong_ordering compare_versions(std::string_view a, std::string_view b);

}  // namespace razoriv
