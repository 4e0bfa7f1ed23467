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
// cgroup v1's memory.stat: the group's own counts, then those of the group
// and its children.
constexpr const char* kV1Stat =
    "cache 900000000\nrss 1000000\nrss_huge 0\nhierarchical_memory_limit 1073741824\n"
    "total_cache 900000000\ntotal_rss 300000000\n";

struct HeadroomCase {
  const char* name;
  std::map<std::string, std::string> files;  // under a fake root holding proc/ and cgroup/
  std::uint64_t expected;
};

void PrintTo(const HeadroomCase& c, std::ostream* os) { *os << c.name; }

class MemoryHeadroom : public ::testing::TestWithParam<HeadroomCase> {};

TEST_P(MemoryHeadroom, IsTheSmallestRoomTheSystemReports) {
  test::TempDir root;
  for (const auto& [path, text] : GetParam().files) {
    fs::create_directories((root.path() / path).parent_path());
    std::ofstream(root.path() / path) << text;
  }
  EXPECT_EQ(memory_headroom({root.path() / "proc", root.path() / "cgroup"}), GetParam().expected);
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
        // cgroup v1: the memory controller's own tree, its limits less the
        // anonymous memory charged under them (total_rss counts the group's
        // children too).
        HeadroomCase{"v1_own_group_limits",
                     {{"proc/meminfo", kMeminfo},
                      {"proc/self/cgroup", "5:cpu,cpuacct:/user.slice\n4:memory:/user.slice/app.scope\n0::/\n"},
                      {"cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n"},
                      {"cgroup/memory/user.slice/app.scope/memory.limit_in_bytes", "1073741824\n"},
                      {"cgroup/memory/user.slice/app.scope/memory.stat", kV1Stat}},
                     1073741824ull - 300000000},
        HeadroomCase{"v1_a_parent_limits_more",
                     {{"proc/meminfo", kMeminfo},
                      {"proc/self/cgroup", "4:memory:/user.slice/app.scope\n"},
                      {"cgroup/memory/user.slice/memory.limit_in_bytes", "500000000\n"},
                      {"cgroup/memory/user.slice/memory.stat", kV1Stat},
                      {"cgroup/memory/user.slice/app.scope/memory.limit_in_bytes", "1073741824\n"},
                      {"cgroup/memory/user.slice/app.scope/memory.stat", kV1Stat}},
                     200000000},
        // Controllers mounted together name theirs in one list.
        HeadroomCase{"v1_memory_among_other_controllers",
                     {{"proc/meminfo", kMeminfo},
                      {"proc/self/cgroup", "3:cpuset,memory:/limited\n"},
                      {"cgroup/memory/limited/memory.limit_in_bytes", "700000000\n"},
                      {"cgroup/memory/limited/memory.stat", kV1Stat}},
                     400000000},
        // Without memory.stat the whole usage counts, page cache and all.
        HeadroomCase{"v1_usage_without_stat",
                     {{"proc/meminfo", kMeminfo},
                      {"proc/self/cgroup", "4:memory:/limited\n"},
                      {"cgroup/memory/limited/memory.limit_in_bytes", "1000000000\n"},
                      {"cgroup/memory/limited/memory.usage_in_bytes", "900000000\n"}},
                     100000000},
        // In a container the mount's root is the process's own group; the
        // path the host knows it by is not there.
        HeadroomCase{"v1_container_root",
                     {{"proc/meminfo", kMeminfo},
                      {"proc/self/cgroup", "4:memory:/docker/3f2a9c\n"},
                      {"cgroup/memory/memory.limit_in_bytes", "536870912\n"},
                      {"cgroup/memory/memory.stat", kV1Stat}},
                     536870912ull - 300000000},
        // A v1 hierarchy that is not the memory controller's limits nothing.
        HeadroomCase{"v1_other_hierarchy_only",
                     {{"proc/meminfo", kMeminfo},
                      {"proc/self/cgroup", "6:name=memory-ish:/x\n"},
                      {"cgroup/memory/x/memory.limit_in_bytes", "1000\n"}},
                     4000000ull * 1024}),
    [](const auto& info) { return std::string(info.param.name); });

struct CeilingCase {
  std::uint64_t headroom;
  std::uint64_t ceiling;
};

// An eighth of the room, and at least 64 MiB, stays for everything but the
// download.
TEST(DownloadCeiling, LeavesAnEighthAndAtLeast64MiB) {
  constexpr std::uint64_t kMiB = 1u << 20;
  for (const auto& c : {CeilingCase{0, 0}, CeilingCase{64 * kMiB, 0}, CeilingCase{68 * kMiB, 4 * kMiB},
                        CeilingCase{512 * kMiB, 448 * kMiB}, CeilingCase{1024 * kMiB, 896 * kMiB},
                        CeilingCase{8000 * kMiB, 7000 * kMiB}}) {
    EXPECT_EQ(download_ceiling(c.headroom), c.ceiling) << c.headroom / kMiB << " MiB";
  }
}

TEST(MemoryHeadroomFallback, WithoutMeminfoIsThePhysicalMemory) {
  test::TempDir root;
  const auto physical = static_cast<std::uint64_t>(::sysconf(_SC_PHYS_PAGES)) *
                        static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  EXPECT_EQ(memory_headroom({root.path() / "proc", root.path() / "cgroup"}), physical);
}

}  // namespace
}  // namespace razoriv
