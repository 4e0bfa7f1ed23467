/*
 * Checks is_valid_client_archive against a table of file contents and against paths that cannot be
 * read as a file. Each table case writes its bytes as the whole of client.jar in a fresh temporary
 * directory and compares the verdict with the expected flag.
 */
#include "client/client_archive.hpp"

#include <gtest/gtest.h>

#include "test_env.hpp"

namespace razoriv {
namespace {

namespace fs = std::filesystem;

// One table row: name becomes the test-name suffix, content is the complete file, and valid is the
// expected verdict.
struct ArchiveCase {
  const char* name;
  std::string content;
  bool valid;
};

class ClientArchive : public ::testing::TestWithParam<ArchiveCase> {};

TEST_P(ClientArchive, JudgesTheFirstFourBytes) {
  test::TempDir dir;
  test::spit(dir.path() / "client.jar", GetParam().content);
  EXPECT_EQ(is_valid_client_archive(dir.path() / "client.jar"), GetParam().valid);
}

using std::string_literals::operator""s;

// Going by the rows, PK followed by 03 or 05 and then 04 or 06, in any pairing, passes. Three
// bytes, an empty file, lower-case letters or other byte pairs fail.
INSTANTIATE_TEST_SUITE_P(
    Table, ClientArchive,
    ::testing::Values(ArchiveCase{"local_header", "PK\x03\x04 and the rest"s, true},
                      ArchiveCase{"empty_archive_end_record_only", "PK\x05\x06"s, true},
                      ArchiveCase{"mixed_03_06", "PK\x03\x06"s, true},
                      ArchiveCase{"mixed_05_04", "PK\x05\x04"s, true},
                      ArchiveCase{"three_bytes", "PK\x03"s, false},
                      ArchiveCase{"empty", ""s, false},
                      ArchiveCase{"spanned_marker", "PK\x07\x08"s, false},
                      ArchiveCase{"html_error_page", "<!DOCTYPE html>\n"s, false},
                      ArchiveCase{"lower_case_pk", "pk\x03\x04"s, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A path that does not exist and a directory named client.jar both give false rather than an
// error.
TEST(ClientArchive, UnreadablePathsAreNotValid) {
  test::TempDir dir;
  EXPECT_FALSE(is_valid_client_archive(dir.path() / "missing.jar"));
  fs::create_directory(dir.path() / "client.jar");
  EXPECT_FALSE(is_valid_client_archive(dir.path() / "client.jar"));
}

}  // namespace
}  // namespace razoriv
