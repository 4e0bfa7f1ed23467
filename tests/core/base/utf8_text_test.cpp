/*
 * Checks utf8_lossy, path_text and is_well_formed_utf8 against one table, so that a log path, a
 * download excerpt and a version text are decoded alike. It also checks that utf8_escaped shows
 * each byte of an ill-formed sequence as \xNN. A lossy result must itself be well formed, and the
 * table's "?" marks stand for U+FFFD as shown() writes it.
 */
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
  // A real "?" in the table would break the well-formedness check below, which treats any "?" as a
  // replacement.
  std::string text;  // U+FFFD written as "?" for reading
};

class Utf8Lossy : public ::testing::TestWithParam<LossyCase> {};

std::string shown(std::string text) {
  // Searching again from the start is enough: the three replaced bytes become one "?", which can
  // never match again.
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
  // Well-formed exactly when no replacement appears: "a\xE2\x82z" shows "a?z", so
  // is_well_formed_utf8 must be false.
  EXPECT_EQ(is_well_formed_utf8(c.bytes), c.text.find('?') == std::string::npos);
  EXPECT_TRUE(is_well_formed_utf8(decoded));
}

// E2 82 is a valid start cut short, so it is one replacement, while C0, ED A0 and F4 90 can start
// nothing valid and each byte counts alone: overlong gives 2, surrogate 3, above_unicode 4.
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

struct EscapedCase {
  const char* name;
  std::string bytes;
  std::string text;
};

// Every byte of an ill-formed sequence shows as \xNN; well-formed text,
// NUL included, stays as it is.
TEST(Utf8Escaped, ShowsEachIllFormedByte) {
  for (const auto& c : {EscapedCase{"ascii", "abc", "abc"},
                        EscapedCase{"well_formed_mix", "caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"},
                        EscapedCase{"nul", std::string("a\0b", 3), std::string("a\0b", 3)},
                        EscapedCase{"latin1", "caf\xE9", "caf\\xE9"},
                        EscapedCase{"cut_three_byte_sequence", "a\xE2\x82z", "a\\xE2\\x82z"},
                        EscapedCase{"lone_continuations", "\x80\xbf", "\\x80\\xBF"},
                        EscapedCase{"surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"}}) {
    // The name goes into the failure message, since this loop has no parameterized test name.
    EXPECT_EQ(utf8_escaped(c.bytes), c.text) << c.name;
  }
}

}  // namespace
}  // namespace razoriv
