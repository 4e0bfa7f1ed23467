#include <gtest/gtest.h>

#include <string>

#include "base/file_io.hpp"
#include "test_env.hpp"

namespace razoriv {
namespace {

struct CeilingCase {
  const char* name;
  std::size_t size;
  std::uint64_t most;
  std::string refusal;  // empty: read whole
};

// A file is read up to its ceiling, not a byte further; the refusal says
// how large it is where the file says so.
TEST(WholeFileCeiling, HoldsAtTheCeilingAndRefusesOneByteMore) {
  for (const auto& c : {CeilingCase{"empty", 0, 0, ""}, CeilingCase{"at_the_ceiling", 10, 10, ""},
                        CeilingCase{"one_byte_more", 11, 10, "larger than 10 bytes (11 bytes)"},
                        CeilingCase{"in_mebibytes", (1u << 20) + 1, 1u << 20, "larger than 1 MiB (1048577 bytes)"}}) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const std::string content(c.size, 'x');
    test::spit(dir.path() / "f", content);
    auto read = read_whole_file(dir.path() / "f", c.most);
    if (c.refusal.empty()) {
      ASSERT_TRUE(read) << read.error();
      EXPECT_EQ(*read, content);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error(), c.refusal);
    }
  }
}

}  // namespace
}  // namespace razoriv
