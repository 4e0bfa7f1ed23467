#include "net/memory_headroom.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>

#include "test_env.hpp"

namespace razoriv {
namespace {

namespace fs = std::filesystem;

// The kernel's files as they read on a machine with swap and a desktop
// session in a limited cgroup v2 group.
constexpr const char* kMeminfo =
    "MemTotal:        8000000 kB\n"
    "MemFree:          500000 kB\n"
    "MemAvailable:    3000000 kB\n"
    "Buffers:           10000 kB\n"
    "SwapTotal:       2000000 kB\n"
    "SwapFree:        1000000 kB\n";

constexpr const char* kStat = "anon 300000000\nfile 900000000\nanon_thp 0\n";

struct HeadroomCase {
  const char* name;
  std::map<std::string, std::string> files;  // under a fake root holding proc/ and cgroup/
  std::uint64_t expected;
};

class MemoryHeadroom : public ::testing::TestWithParam<HeadroomCase> {};

TEST_P(MemoryHeadroom, IsTheSmallestRoomTheSystemReports) {
  test::TempDir root;
  for (const auto& [path, text] : GetParam().files) {
    fs::create_directories((root.path() / path).parent_path());
    std::ofstream(root.path() / path) << text;
  }
  EXPECT_EQ(memory_headroom(root.path() / "proc", root.path() / "cgroup"), GetParam().expected);
}

const std::string kGroup = "0::/user.slice/user-1000.slice/app.scope\n";

INSTANTIATE_TEST_SUITE_P(
    Table, MemoryHeadroom,
    ::testing::Values(
        // Available memory and free swap: what can be taken before the
        // kernel ends a process for it.
        HeadroomCase{"available_and_free_swap", {{"proc/meminfo", kMeminfo}}, 4000000ull * 1024},
        HeadroomCase{"no_limit_in_the_groups",
                     {{"proc/meminfo", kMeminfo},
                      {"proc/self/cgroup", kGroup},
                      {"cgroup/user.slice/memory.max", "max\n"},
                      {"cgroup/user.slice/user-1000.slice/app.scope/memory.max", "max\n"}},
                     4000000ull * 1024},
        // A limit counts less the anonymous memory already under it; the
        // file cache is the kernel's to drop.
        HeadroomCase{"the_own_group_limits",
                     {{"proc/meminfo", kMeminfo},
                      {"proc/self/cgroup", "12:memory:/x\n" + kGroup},
                      {"cgroup/user.slice/memory.max", "max\n"},
                      {"cgroup/user.slice/user-1000.slice/app.scope/memory.max", "1073741824\n"},
                      {"cgroup/user.slice/user-1000.slice/app.scope/memory.stat", kStat}},
                     1073741824ull - 300000000},
        HeadroomCase{"a_parent_limits_more",
                     {{"proc/meminfo", kMeminfo},
                      {"proc/self/cgroup", kGroup},
                      {"cgroup/user.slice/memory.max", "500000000\n"},
                      {"cgroup/user.slice/memory.stat", kStat},
                      {"cgroup/user.slice/user-1000.slice/app.scope/memory.max", "1073741824\n"},
                      {"cgroup/user.slice/user-1000.slice/app.scope/memory.stat", kStat}},
                     200000000},
        HeadroomCase{"a_full_group_leaves_nothing",
                     {{"proc/meminfo", kMeminfo},
                      {"proc/self/cgroup", kGroup},
                      {"cgroup/user.slice/user-1000.slice/memory.max", "100000000\n"},
                      {"cgroup/user.slice/user-1000.slice/memory.stat", kStat}},
                     0},
        // cgroup v1 only: its paths are not read.
        HeadroomCase{"cgroup_v1_only",
                     {{"proc/meminfo", kMeminfo},
                      {"proc/self/cgroup", "4:memory:/limited\n0::/\n"},
                      {"cgroup/memory/limited/memory.limit_in_bytes", "1000\n"}},
                     4000000ull * 1024}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MemoryHeadroomFallback, WithoutMeminfoIsThePhysicalMemory) {
  test::TempDir root;
  const auto physical = static_cast<std::uint64_t>(::sysconf(_SC_PHYS_PAGES)) *
                        static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  EXPECT_EQ(memory_headroom(root.path() / "proc", root.path() / "cgroup"), physical);
}

}  // namespace
}  // namespace razoriv
