#pragma once

#include <cstdint>
#include <filesystem>

namespace razoriv {

// How many more bytes this process can hold before the kernel has to end
// something to make room: the memory the system reports available plus free
// swap, and no more than the room left under the memory limit of the
// process's control group and its parents (cgroup v2), where one is set.
// Physical memory when the system says nothing. `proc` and `cgroup_root`
// are where the kernel's files are, for tests.
std::uint64_t memory_headroom(const std::filesystem::path& proc = "/proc",
                              const std::filesystem::path& cgroup_root = "/sys/fs/cgroup");

}  // namespace razoriv
