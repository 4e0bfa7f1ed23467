#include "base/utf8_text.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/path_text.hpp"

namespace razoriv {
namespace {

struct LossyCase {
  const char* name;
  std::string bytes;
  std::string text;  // U+FFFD written as "?" for reading
};

class Utf8Lossy : public ::testing::TestWithParam<LossyCase> {};

std::string shown(std::string text) {
  for (auto at = text.find("\xEF\xBF\xBD"); at != std::string::npos; at = text.find("\xEF\xBF\xBD")) {
    text.replace(at, 3, "?");
  }
  return text;
}

// One replacement per maximal ill-formed subsequence, the same for a log
// path, a download excerpt and a version text.
TEST_P(Utf8Lossy, OneReplacementPerMaximalIllFormedSequence) {
  const auto& c = GetParam();
  const std::string decoded = utf8_lossy(c.bytes);
  EXPECT_EQ(shown(decoded), c.text);
  EXPECT_EQ(shown(path_text(std::filesystem::path(c.bytes))), c.text);
  EXPECT_EQ(is_well_formed_utf8(c.bytes), c.text.find('?') == std::string::npos);
  EXPECT_TRUE(is_well_formed_utf8(decoded));
}

INSTANTIATE_TEST_SUITE_P(
    Table, Utf8Lossy,
    ::testing::Values(LossyCase{"ascii", "abc", "abc"}, LossyCase{"nul_is_a_character", std::string("a\0b", 3), std::string("a\0b", 3)},
                      LossyCase{"cut_three_byte_sequence", "a\xE2\x82z", "a?z"},
                      LossyCase{"cut_at_the_end", "a\xF0\x9F\x98", "a?"},
                      LossyCase{"lone_continuations", "\x80\xBF", "??"},
                      LossyCase{"overlong", "\xC0\xAF", "??"},
                      LossyCase{"surrogate", "\xED\xA0\x80", "???"},
                      LossyCase{"above_unicode", "\xF4\x90\x80\x80", "????"},
                      LossyCase{"well_formed_mix", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace razoriv
