#pragma once

#include <cstdint>
#include <filesystem>

namespace razoriv {

// Where the kernel tells how much memory there is; tests point it at files
// of their own.
struct KernelMemoryFiles {
  std::filesystem::path proc = "/proc";
  std::filesystem::path cgroup_root = "/sys/fs/cgroup";
};

// How many more bytes this process can hold before the kernel has to end
// something to make room: the memory the system reports available plus free
// swap, and no more than the room left under the memory limit of the
// process's control group and its parents, where one is set (cgroup v2, or
// v1's memory controller). Physical memory when the system says nothing.
std::uint64_t memory_headroom(const KernelMemoryFiles& files = {});

// What one download's body may take of `headroom`. The rest, an eighth of
// it and at least kLeastLeftBeside, stays for everything else meanwhile: the
// launcher's own work on the body (unpacking, digests, writing), the page,
// the other programs of the desktop, and whatever of the headroom was
// misjudged. A body that needs more fails with a text instead of having
// the kernel end the process.
inline constexpr std::uint64_t kLeastLeftBeside = std::uint64_t{64} << 20;
std::uint64_t download_ceiling(std::uint64_t headroom);

}  // namespace razoriv
