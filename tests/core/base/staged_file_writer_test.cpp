// The archive's writer is fed from memory that is reused as soon as a run
// is handed over (the download's ring): whatever the runs' sizes and where
// they start, the file holds exactly the bytes given, in order, and a
// restart empties it.

#include "base/staged_file_writer.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "test_env.hpp"

namespace razoriv {
namespace {

struct RunCase {
  const char* name;
  std::vector<std::size_t> sizes;  // the runs, repeated until the body is given
  std::size_t offset;              // where in the (page-aligned) buffer each run starts
  std::size_t body;
};
void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

const RunCase kRunCases[] = {
    {"whole_blocks_from_a_page", {4096, 65536}, 0, 3u << 20},
    {"blocks_cut_between_runs", {4095, 1, 4097, 12287}, 0, 3u << 20},
    {"single_bytes", {1}, 0, 10000},
    {"off_the_page", {65536 + 3}, 5, 3u << 20},
    {"a_megabyte_and_a_bit", {(1u << 20) + 7, 13}, 0, 5u << 20},
    {"a_tail_shorter_than_a_block", {1000}, 0, 2500},
};

class WriterRuns : public ::testing::TestWithParam<RunCase> {};

TEST_P(WriterRuns, TheFileHoldsTheRunsGivenWhateverTheBufferHoldsAfterwards) {
  const RunCase& c = GetParam();
  std::mt19937 random(7);
  std::string body(c.body, '\0');
  for (char& ch : body) ch = static_cast<char>(random());

  std::size_t largest = 0;
  for (std::size_t s : c.sizes) largest = std::max(largest, s);
  const std::size_t room = (c.offset + largest + 4095) / 4096 * 4096;
  std::unique_ptr<unsigned char, decltype(&std::free)> buffer(
      static_cast<unsigned char*>(std::aligned_alloc(4096, room)), &std::free);

  test::TempDir dir;
  const auto target = dir.path() / "client.jar";
  StagedFileWriter writer(target);
  // A first body in whole blocks, dropped by a restart.
  {
    std::unique_ptr<unsigned char, decltype(&std::free)> first(
        static_cast<unsigned char*>(std::aligned_alloc(4096, 8192)), &std::free);
    std::memset(first.get(), 'x', 8192);
    ASSERT_TRUE(writer.write({first.get(), 8192}));
  }
  ASSERT_TRUE(writer.restart());
  for (std::size_t at = 0, i = 0; at < body.size(); ++i) {
    const std::size_t n = std::min(c.sizes[i % c.sizes.size()], body.size() - at);
    std::memcpy(buffer.get() + c.offset, body.data() + at, n);
    ASSERT_TRUE(writer.write({buffer.get() + c.offset, n}));
    // The memory is the next run's as soon as the writer returns.
    std::memset(buffer.get(), 0xEE, room);
    at += n;
  }
  ASSERT_TRUE(writer.flush());
  ASSERT_TRUE(writer.commit());
  const std::string written = test::slurp(target);
  ASSERT_EQ(written.size(), body.size());
  EXPECT_TRUE(written == body) << "differs from byte "
                               << std::mismatch(written.begin(), written.end(), body.begin()).first - written.begin();
}

INSTANTIATE_TEST_SUITE_P(Table, WriterRuns, ::testing::ValuesIn(kRunCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace razoriv
